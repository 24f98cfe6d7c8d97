#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <functional>

namespace quillon {

// SIGINT and SIGTERM run `quit` through the event loop (closing the window,
// say, the same way the close box does). SIGHUP, a service manager's
// reload, runs `reload`; without one it ends the program as they do,
// never silently.
class QuitOnSignals : public QObject {
    Q_OBJECT

public:
    explicit QuitOnSignals(std::function<void()> quit, std::function<void()> reload = {});
    ~QuitOnSignals() override;

private:
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace quillon

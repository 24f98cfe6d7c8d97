#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <functional>

namespace quillon {

// SIGINT and SIGTERM run `quit` through the event loop (closing the window,
// say, the same way the close box does).
class QuitOnSignals : public QObject {
    Q_OBJECT

public:
    explicit QuitOnSignals(std::function<void()> quit);
    ~QuitOnSignals() override;

private:
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace quillon

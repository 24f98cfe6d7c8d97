#pragma once

#include <QObject>
#include <QSocketNotifier>

class QWidget;

namespace quillon {

// SIGINT and SIGTERM close `window` through the event loop, the same way
// the close box does.
class QuitOnSignals : public QObject {
    Q_OBJECT

public:
    explicit QuitOnSignals(QWidget& window);
    ~QuitOnSignals() override;

private:
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace quillon

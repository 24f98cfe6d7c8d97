#pragma once

#include "bridge/bridge_thread.h"
#include "platform/line_settings.h"

#include <QObject>

#include <functional>

class QLocalSocket;

namespace quillon {

// Traffic monitors attached to the running program through its control
// socket (Quillon --attach): each gets the line served and then every batch
// of the bridge's events, and may send commands into the bridge as the
// console does. A monitor that falls behind is dropped rather than let the
// program hold its traffic: the bridge only ever copies events into batches,
// and what one monitor has not read is bounded.
class AttachedMonitors : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxMonitors = 4;
    // What may wait, written to a monitor's socket and not yet read: about
    // twenty seconds of a flood's events.
    static constexpr qint64 kMaxBehindBytes = 16 * 1024 * 1024;

    AttachedMonitors(BridgeThread& bridge, LineSettings line, QString protocol,
                     std::function<void(const QString&)> report, QObject* parent = nullptr);

    // Serves `client` from now on, or tells it why not and lets it go.
    void Take(QLocalSocket* client);

private:
    class Client;

    BridgeThread& bridge_;
    LineSettings line_;
    QString protocol_;
    std::function<void(const QString&)> report_;
    int count_ = 0;
};

}  // namespace quillon

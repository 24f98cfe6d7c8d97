#pragma once

#include "bridge/bridge_thread.h"
#include "platform/line_settings.h"
#include "platform/service_notifier.h"

#include <QObject>
#include <QTimer>

#include <memory>

namespace quillon {

// Keeps a service manager told of the bridge: ready once it can take
// commands, a status line that follows the line and the counts, and the
// watchdog's keep-alive from the bridge's own thread.
class ServiceManagerLink : public QObject {
    Q_OBJECT

public:
    // The service manager is often not there to tell: then none.
    static std::unique_ptr<ServiceManagerLink> FromEnvironment(BridgeThread& bridge, LineSettings line);

    // The UDP port is bound: ready, and the status and watchdog begin.
    void Ready();

private:
    ServiceManagerLink(std::shared_ptr<const ServiceNotifier> notifier, BridgeThread& bridge, LineSettings line);
    void TellStatus();

    // Shared with the watchdog's timer on the bridge's thread, which may
    // outlive this object by the time the bridge takes to stop.
    std::shared_ptr<const ServiceNotifier> notifier_;
    BridgeThread& bridge_;
    LineSettings line_;
    QTimer statusTimer_;
    QString told_;
};

}  // namespace quillon

#include "shell/instance/service_manager_link.h"

#include "traffic/service_status.h"

namespace quillon {

namespace {

// The status line follows the bridge at most this often.
constexpr int kStatusIntervalMs = 1000;

}  // namespace

std::unique_ptr<ServiceManagerLink> ServiceManagerLink::FromEnvironment(BridgeThread& bridge, LineSettings line)
{
    std::shared_ptr<const ServiceNotifier> notifier = ServiceNotifier::FromEnvironment();
    if (!notifier)
        return nullptr;
    return std::unique_ptr<ServiceManagerLink>(new ServiceManagerLink(std::move(notifier), bridge, std::move(line)));
}

ServiceManagerLink::ServiceManagerLink(std::shared_ptr<const ServiceNotifier> notifier, BridgeThread& bridge,
                                       LineSettings line)
    : notifier_(std::move(notifier)), bridge_(bridge), line_(std::move(line))
{
    connect(&statusTimer_, &QTimer::timeout, this, &ServiceManagerLink::TellStatus);
}

// Ready before the device opens: a device absent at boot is waited for by a
// running service, not by a start that fails.
void ServiceManagerLink::Ready()
{
    notifier_->Send("READY=1");
    if (const auto interval = notifier_->WatchdogInterval(); interval.count() > 0)
        bridge_.PingWhileTurning(interval, [notifier = notifier_] { notifier->Send("WATCHDOG=1"); });
    TellStatus();
    statusTimer_.start(kStatusIntervalMs);
}

void ServiceManagerLink::TellStatus()
{
    const QString status = ServiceStatusText(bridge_.Status(), line_);
    if (status != told_)
        notifier_->Send(QByteArray("STATUS=") + status.toUtf8());
    told_ = status;
}

}  // namespace quillon

#include "platform/service_notifier.h"

namespace quillon {

// Only systemd speaks this, and only where there are AF_UNIX datagrams.
std::unique_ptr<ServiceNotifier> ServiceNotifier::FromEnvironment()
{
    return nullptr;
}

ServiceNotifier::ServiceNotifier(int socket, std::chrono::microseconds watchdogInterval)
    : socket_(socket), watchdogInterval_(watchdogInterval)
{
}

ServiceNotifier::~ServiceNotifier() = default;

void ServiceNotifier::Send(QByteArrayView) const
{
}

}  // namespace quillon

#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace quillon {

// Where the machine's own address comes from; tests feed their own lists.
struct LocalAddressSource {
    std::function<std::optional<QString>()> hostName;
    // The host's IPv4 addresses in the resolver's order, or nothing on failure.
    std::function<std::optional<QList<QHostAddress>>(const QString&)> resolve;
    std::function<QList<QHostAddress>()> interfaceAddresses;
};

LocalAddressSource SystemAddressSource();

// The last IPv4 address the host name resolves to, or "WinSock ERR". Where
// the name resolves to loopback only (127.0.1.1 on most Linux machines),
// the last non-loopback address of the machine's interfaces stands instead.
QString LocalAddressText(const LocalAddressSource& source);

}  // namespace quillon

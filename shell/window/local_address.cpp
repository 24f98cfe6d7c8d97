/*
 * Finds the address text to show for this machine by calling the functions of a LocalAddressSource
 * in turn: host name, resolver, then the interfaces if needed. SystemAddressSource fills them with
 * Qt's lookups, the addresses filtered to IPv4. A missing name or a failed lookup ends the search
 * with the error text.
 */
#include "shell/window/local_address.h"

#include <QHostInfo>
#include <QNetworkInterface>

#include <algorithm>

namespace quillon {

namespace {

QList<QHostAddress> Ipv4Only(const QList<QHostAddress>& addresses)
{
    QList<QHostAddress> ipv4;
    std::copy_if(addresses.begin(), addresses.end(), std::back_inserter(ipv4),
                 [](const QHostAddress& address) { return address.protocol() == QAbstractSocket::IPv4Protocol; });
    return ipv4;
}

}  // namespace

LocalAddressSource SystemAddressSource()
{
    return {
        []() -> std::optional<QString> {
            const QString name = QHostInfo::localHostName();
            return name.isEmpty() ? std::nullopt : std::optional(name);
        },
        [](const QString& name) -> std::optional<QList<QHostAddress>> {
            // fromName blocks the calling thread until the lookup ends.
            const QHostInfo info = QHostInfo::fromName(name);
            if (info.error() != QHostInfo::NoError)
                return std::nullopt;
            return Ipv4Only(info.addresses());
        },
        [] { return Ipv4Only(QNetworkInterface::allAddresses()); },
    };
}

QString LocalAddressText(const LocalAddressSource& source)
{
    // Also the answer when the name resolves but to no IPv4 address, as neither loop below then
    // runs.
    QString result = QStringLiteral("WinSock ERR");
    const std::optional<QString> name = source.hostName();
    if (!name)
        return result;
    const std::optional<QList<QHostAddress>> resolved = source.resolve(*name);
    if (!resolved)
        return result;
    for (const QHostAddress& address : *resolved)
        result = address.toString();

    const auto isLoopback = [](const QHostAddress& address) { return address.isLoopback(); };
    // all_of is true for an empty list, so the isEmpty test keeps that case out. If the interfaces
    // offer only loopback, the resolved address stays.
    if (!resolved->isEmpty() && std::all_of(resolved->begin(), resolved->end(), isLoopback)) {
        for (const QHostAddress& address : source.interfaceAddresses()) {
            if (!address.isLoopback())
                result = address.toString();
        }
    }
    return result;
}

}  // namespace quillon

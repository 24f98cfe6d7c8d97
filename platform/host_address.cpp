#include "platform/host_address.h"

#include <algorithm>

namespace quillon {

Peer::Address AddressOf(const QHostAddress& address)
{
    // An IPv6 address as it is: a mapped one is in the form already, and
    // "::" (every address of both families) is no IPv4 address.
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return Peer::Mapped(address.toIPv4Address());
    const Q_IPV6ADDR v6 = address.toIPv6Address();
    Peer::Address bytes {};
    std::copy(std::begin(v6.c), std::end(v6.c), bytes.begin());
    return bytes;
}

QHostAddress HostAddressOf(const Peer::Address& address)
{
    if (Peer::IsMapped(address))
        return QHostAddress(Peer(address, 0).Ipv4());
    return QHostAddress(address.data());
}

}  // namespace quillon

#include "platform/host_address.h"

#include <algorithm>

namespace quillon {

Peer::Address AddressOf(const QHostAddress& address)
{
    bool ipv4 = false;
    const quint32 v4 = address.toIPv4Address(&ipv4);
    if (ipv4)
        return Peer::Mapped(v4);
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

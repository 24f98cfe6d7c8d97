/*
 * Translates between Qt's addresses, the system's socket addresses and the bridge's Peer, and
 * opens sockets to match. LocalAddressOf picks the family, and OpenSocket follows that choice
 * through the ipv6 flag, so that the socket and the address given to bind agree. On the way back
 * the family field decides how the bytes are read.
 */
#include "platform/socket_address.h"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <net/if.h>
#include <unistd.h>

namespace quillon {

LocalAddress LocalAddressOf(const QHostAddress& address, quint16 port)
{
    LocalAddress local;
    // QHostAddress::Any has a protocol value of its own, neither IPv4's nor IPv6's, so it needs
    // its own test; its IPv6 form is "::".
    local.ipv6 = address.protocol() == QAbstractSocket::IPv6Protocol || address == QHostAddress::Any;
    if (local.ipv6) {
        local.address.sin6_family = AF_INET6;
        local.address.sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&local.address.sin6_addr, bytes.c, sizeof local.address.sin6_addr);
        local.address.sin6_scope_id =
            address.scopeId().isEmpty() ? 0 : ::if_nametoindex(address.scopeId().toLocal8Bit().constData());
        local.length = sizeof local.address;
        return local;
    }
    auto& ipv4 = reinterpret_cast<sockaddr_in&>(local.address);
    ipv4.sin_family = AF_INET;
    ipv4.sin_port = htons(port);
    ipv4.sin_addr.s_addr = htonl(address.toIPv4Address());
    local.length = sizeof ipv4;
    return local;
}

int OpenSocket(const LocalAddress& local, int type)
{
    const int fd = ::socket(local.ipv6 ? AF_INET6 : AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd >= 0 && local.ipv6) {
        // This has to come before bind, since the system refuses to change the option on a bound
        // socket.
        const int off = 0;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    }
    return fd;
}

Peer PeerOf(const sockaddr_in6& from)
{
    if (from.sin6_family == AF_INET) {
        const auto& ipv4 = reinterpret_cast<const sockaddr_in&>(from);
        return {ntohl(ipv4.sin_addr.s_addr), ntohs(ipv4.sin_port)};
    }
    Peer::Address address {};
    std::memcpy(address.data(), &from.sin6_addr, address.size());
    return {address, ntohs(from.sin6_port)};
}

quint16 PortOf(const sockaddr_in6& address)
{
    // The port stands at the same place in both families' forms.
    return ntohs(address.sin6_port);
}

bool RefusesAddress(int error)
{
    return error == EADDRNOTAVAIL || error == EAFNOSUPPORT;
}

bool Ipv6Available()
{
    const int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Only a missing address family counts as no IPv6; another failure, such as running out of
    // descriptors, says nothing about it and still gives true.
    if (fd < 0)
        return errno != EAFNOSUPPORT;
    ::close(fd);
    return true;
}

}  // namespace quillon

#pragma once

#include "forwarding/peer.h"

#include <QHostAddress>

#include <netinet/in.h>
#include <sys/socket.h>

namespace quillon {

// Where a socket of ours is bound: on IPv6's family for an IPv6 address or
// for every address of both families, on IPv4's otherwise.
struct LocalAddress {
    // Holds a sockaddr_in on IPv4's family.
    sockaddr_in6 address {};
    socklen_t length = 0;
    bool ipv6 = false;
};
LocalAddress LocalAddressOf(const QHostAddress& address, quint16 port);
// A non-blocking socket of `local`'s family and of `type`; on IPv6's, one
// that takes IPv4 peers too, whatever the system's default
// (net.ipv6.bindv6only). -1 with errno set when the system refuses.
int OpenSocket(const LocalAddress& local, int type);
// The peer at `from`, a sockaddr_in6 or a sockaddr_in; its port in
// `PortOf`.
Peer PeerOf(const sockaddr_in6& from);
quint16 PortOf(const sockaddr_in6& address);
// False where the system, or a service's address-family filter, has no
// IPv6 at all: every address then means every IPv4 address.
bool Ipv6Available();
// Whether `error`, from opening or binding a socket, refuses the address
// rather than the port.
bool RefusesAddress(int error);

}  // namespace quillon

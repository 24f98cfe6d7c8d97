#pragma once

#include "forwarding/peer.h"

#include <QHostAddress>

namespace quillon {

// A peer's address as Qt gives it and takes it: IPv4 as IPv6 maps it, and
// back as IPv4 for Qt.
Peer::Address AddressOf(const QHostAddress& address);
QHostAddress HostAddressOf(const Peer::Address& address);

}  // namespace quillon

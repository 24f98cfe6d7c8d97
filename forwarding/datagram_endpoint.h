#pragma once

#include "forwarding/peer.h"

#include <QByteArrayView>

namespace quillon {

// What the forwarding needs of the network: datagrams, and commands cut
// from a controller's connection, are pushed into the forwarding by whoever
// owns both.
class DatagramEndpoint {
public:
    virtual ~DatagramEndpoint() = default;

    // Sends `data` to `to`: as one datagram, or on its connection. False
    // when `to` is a connection that has closed. A datagram the network
    // refuses afterwards is lost without a report.
    virtual bool SendDatagram(QByteArrayView data, const Peer& to) = 0;
};

}  // namespace quillon

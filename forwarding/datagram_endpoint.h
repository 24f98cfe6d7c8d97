#pragma once

#include "forwarding/peer.h"

#include <QByteArrayView>

namespace quillon {

// What the forwarding needs of the UDP endpoint; datagrams that arrive are
// pushed into the forwarding by whoever owns both.
class DatagramEndpoint {
public:
    virtual ~DatagramEndpoint() = default;

    // Sends `data` as one datagram to `to`. A datagram the network refuses
    // afterwards is lost without a report.
    virtual void SendDatagram(QByteArrayView data, const Peer& to) = 0;
};

}  // namespace quillon

#pragma once

#include "bridge/traffic_event.h"
#include "forwarding/peer.h"

#include <QByteArrayView>

namespace quillon {

// Takes every datagram, command and answer straight from the bridge, on its
// thread, as each happens: for a recorder of all traffic, which signals
// would cost a dispatch and, for commands, a copy each. `bytes` is valid
// during the call only.
class TrafficTap {
public:
    virtual ~TrafficTap() = default;
    // DatagramReceived, CommandWritten, AnswerSent or AnswerUndelivered;
    // `peer` and `id` as in TrafficEvent.
    virtual void Tapped(TrafficEvent::Kind kind, const Peer& peer, QByteArrayView bytes, quint64 id) = 0;
};

}  // namespace quillon

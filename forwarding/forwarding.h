#pragma once

#include "forwarding/allow_list.h"
#include "forwarding/datagram_endpoint.h"
#include "forwarding/forwarding_events.h"
#include "forwarding/forwarding_state.h"
#include "forwarding/serial_link.h"

namespace quillon {

// The bridge's rules: commands from the network to the device, answers from
// the device back to the controller that sent the latest command.
class Forwarding {
public:
    Forwarding(SerialLink& serial, DatagramEndpoint& endpoint, ForwardingEvents& events);

    // Who may send commands; everyone until this is called.
    void SetAllowed(AllowList allowed) { allowed_ = std::move(allowed); }

    // A datagram has arrived from `from`: its sender becomes the destination
    // of answers and its command goes to the line. Throws what the line
    // throws. A sender that is not allowed changes nothing.
    void ForwardCommand(const QByteArray& datagram, const Peer& from);

    // Bytes the device sent, cut into reads by timing alone. Every complete
    // answer is sent; the first failure is thrown once all bytes are used.
    void AssembleAnswers(QByteArrayView bytes);

    const ForwardingState& State() const { return state_; }

private:
    void CollectAnswerBytes(QByteArrayView bytes);
    void SendAnswer();

    SerialLink& serial_;
    DatagramEndpoint& endpoint_;
    ForwardingEvents& events_;
    AllowList allowed_;
    ForwardingState state_;
};

}  // namespace quillon

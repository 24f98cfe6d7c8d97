#pragma once

#include "forwarding/allow_list.h"
#include "forwarding/answer_timer.h"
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

    // From now on one command is on the line at a time: commands queue first
    // in, first out, and each answer goes to the controller that sent the
    // command on the line. `timer` says when `answerTimeoutMs` have passed
    // without an answer.
    void SetOneAtATime(AnswerTimer& timer, int answerTimeoutMs);

    // The answer to the command on the line did not come in time; throws
    // that failure. SendNextQueued then moves the queue on.
    void AnswerTimedOut();
    // Writes waiting commands until one is on the line; a command the line
    // refuses is dropped with those behind it, and the failure thrown.
    void SendNextQueued();

    // A datagram has arrived from `from`: its sender becomes the destination
    // of answers and its command goes to the line. Throws what the line
    // throws. A sender that is not allowed changes nothing.
    void ForwardCommand(const QByteArray& datagram, const Peer& from);

    // Bytes the device sent, cut into reads by timing alone. Every complete
    // answer is sent; the first failure is thrown once all bytes are used.
    void AssembleAnswers(QByteArrayView bytes);

    const ForwardingState& State() const { return state_; }

private:
    void Enqueue(QByteArrayView command, const Peer& from);
    void CollectAnswerBytes(QByteArrayView bytes);
    void SendAnswer();

    SerialLink& serial_;
    DatagramEndpoint& endpoint_;
    ForwardingEvents& events_;
    AllowList allowed_;
    AnswerTimer* timer_ = nullptr;
    ForwardingState state_;
};

}  // namespace quillon

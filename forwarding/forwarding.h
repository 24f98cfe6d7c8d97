#pragma once

#include "forwarding/allow_list.h"
#include "forwarding/answer_timer.h"
#include "forwarding/datagram_endpoint.h"
#include "forwarding/forwarding_events.h"
#include "forwarding/forwarding_state.h"
#include "forwarding/framing.h"
#include "forwarding/serial_link.h"

namespace quillon {

// The bridge's rules: commands from the network to the device, answers from
// the device back to the controller that sent the latest command. Nothing
// here throws or waits: failures are told through ForwardingEvents and the
// forwarding goes on by itself.
class Forwarding {
public:
    Forwarding(SerialLink& serial, DatagramEndpoint& endpoint, ForwardingEvents& events);

    // How commands and answers are cut; today's "!" … CR until this is
    // called. A framing with an answer gap needs `silence`.
    void SetFraming(const Framing& framing, SilenceTimer* silence);

    // Who may send commands; everyone until this is called.
    void SetAllowed(AllowList allowed) { allowed_ = std::move(allowed); }

    // From now on one command is on the line at a time: commands queue first
    // in, first out, and each answer goes to the controller that sent the
    // command on the line. `timer` says when `answerTimeoutMs` have passed
    // without an answer.
    void SetOneAtATime(AnswerTimer& timer, int answerTimeoutMs);

    // A datagram has arrived from `from`: its sender becomes the destination
    // of answers and its command goes to the line. A sender that is not
    // allowed changes nothing.
    void ForwardCommand(QByteArrayView datagram, const Peer& from);

    // Bytes the device sent, cut into reads by timing alone. Every complete
    // answer is sent.
    void AssembleAnswers(QByteArrayView bytes);

    // The line has taken the whole of a queued write.
    void WriteFinished(quint64 tag, QByteArrayView bytes);
    // A queued write ended without reaching the line whole.
    void WriteFailed(quint64 tag, const WriteFailure& failure);
    // The answer to the command on the line did not come in time: told,
    // and the next command goes out.
    void AnswerTimedOut();
    // The line has been silent for the framing's answer gap: what has been
    // gathered is an answer.
    void AnswerGapElapsed();

    // Commands waiting behind the one on the line; none unless one at a time.
    std::size_t WaitingCommands() const { return state_.Queue ? state_.Queue->waiting.size() : 0; }

private:
    void Enqueue(QByteArrayView command, const Peer& from, QByteArray mbap = {});
    // A Modbus/UDP request to the line as an RTU frame; a header that is
    // not one is told, and nothing is written.
    void ForwardModbusUdp(QByteArrayView datagram, const Peer& from);
    void SendNextQueued();
    void Written(QByteArrayView command, quint64 id);
    void CollectAnswerBytes(QByteArrayView bytes);
    // Any framing other than "!" … CR, byte by byte.
    void AssembleFramed(QByteArrayView chunk);
    // Modbus RTU frames, by their length or their silence.
    void AssembleRtu(QByteArrayView chunk);
    void SendRtuFrame(qsizetype length);
    void RestartSilence();
    void SendAnswer();

    SerialLink& serial_;
    DatagramEndpoint& endpoint_;
    ForwardingEvents& events_;
    AllowList allowed_;
    AnswerTimer* timer_ = nullptr;
    Framing framing_;
    bool bangFraming_ = true;  // the framing is "!" … CR, which has a path of its own
    SilenceTimer* silence_ = nullptr;
    ForwardingState state_;
    QByteArray framed_;
};

}  // namespace quillon

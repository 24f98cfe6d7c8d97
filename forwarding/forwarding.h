#pragma once

#include "forwarding/answer_timer.h"
#include "forwarding/datagram_endpoint.h"
#include "forwarding/forwarding_events.h"
#include "forwarding/forwarding_rules.h"
#include "forwarding/forwarding_state.h"
#include "forwarding/line_output.h"

namespace quillon {

// What the user reads of an answer whose controller's connection closed
// before it came.
QString ConnectionGone(const Peer& to);

// The bridge's routing: commands from the network to the device, answers
// from the device back to the controller that sent the latest command, or
// the command on the line. How a command and an answer are cut is the
// dialect's business. Nothing here throws or waits: failures are told
// through ForwardingEvents and the forwarding goes on by itself.
class Forwarding : private AnswerSink {
public:
    Forwarding(LineOutput& serial, DatagramEndpoint& endpoint, ForwardingEvents& events, AnswerTimer& timer,
               SilenceTimer& silence);

    // From now on these rules hold; until the first call, a plain start's.
    // Commands already queued stay queued while one at a time holds.
    void Apply(const ForwardingRules& rules);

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
    // The line has been silent for the framing's answer gap.
    void AnswerGapElapsed();
    // The line changed hands: what was gathered of an answer is dropped,
    // and the next answer starts from nothing.
    void StartAfresh();

    // Commands waiting behind the one on the line; none unless one at a time.
    std::size_t WaitingCommands() const { return state_.Queue ? state_.Queue->waiting.size() : 0; }

private:
    void AnswerGathered(QByteArrayView answer) override;
    void AnswerDropped(const QString& why) override;
    void Enqueue(Command command, const Peer& from);
    void SendNextQueued();
    void Written(QByteArrayView command, quint64 id);
    // The command on the line once the line has it; an answer belongs to it.
    QByteArray RequestOnLine() const;
    void RestartSilence();

    LineOutput& serial_;
    DatagramEndpoint& endpoint_;
    ForwardingEvents& events_;
    AnswerTimer& timer_;
    SilenceTimer& silence_;
    ForwardingRules rules_;
    ForwardingState state_;
    AnswerGathering gathering_;
    QByteArray reply_;
};

}  // namespace quillon

#include "forwarding/forwarding.h"

namespace quillon {

QByteArray Forwarding::RequestOnLine() const
{
    return state_.Queue && state_.Queue->onLine ? state_.Queue->onLine->bytes : QByteArray();
}

// Every byte of the read is handled, whatever fails on the way. The
// request is held by value: an answer may take it off the line.
void Forwarding::AssembleAnswers(QByteArrayView bytes)
{
    const QByteArray request = RequestOnLine();
    rules_.dialect->gather(gathering_, bytes, rules_.framing, request, *this);
    RestartSilence();
}

void Forwarding::RestartSilence()
{
    if (!rules_.framing.answerGap)
        return;
    if (gathering_.text.isEmpty() && !gathering_.skipping)
        silence_.StopSilence();
    else
        silence_.RestartSilence(*rules_.framing.answerGap);
}

void Forwarding::AnswerGapElapsed()
{
    const QByteArray request = RequestOnLine();
    rules_.dialect->silence(gathering_, rules_.framing, request, *this);
}

void Forwarding::StartAfresh()
{
    gathering_ = {};
    silence_.StopSilence();
}

void Forwarding::AnswerDropped(const QString& why)
{
    events_.Failed(why);
}

// With one command at a time an answer belongs to the command on the line,
// once the line has taken it; anything else the device says goes to the
// latest sender, as without the queue.
void Forwarding::AnswerGathered(QByteArrayView answer)
{
    const QueuedCommand* asked =
        state_.Queue && state_.Queue->onLine && state_.Queue->onLine->written ? &*state_.Queue->onLine : nullptr;
    // The reply keeps its room from answer to answer; one that an observer
    // still holds is copied on the next write instead.
    reply_.resize(0);
    const QString refused = rules_.dialect->reply(reply_, answer, rules_.framing,
                                                  asked ? QByteArrayView(asked->replyHeader) : QByteArrayView());
    if (!refused.isEmpty()) {
        events_.AnswerNowhereToGo(answer.toByteArray());
        events_.Failed(refused);
        return;
    }
    std::optional<Peer> to = state_.Destination;
    quint64 commandId = state_.LastWrittenId;
    if (state_.Queue)
        commandId = asked ? asked->id : 0;
    const bool answeredOnLine = asked != nullptr;
    if (answeredOnLine) {
        to = asked->from;
        state_.Queue->onLine.reset();
        timer_.StopWaiting();
    }
    if (!to || to->Unspecified()) {
        events_.AnswerNowhereToGo(reply_);
        events_.Failed(QStringLiteral("Null Remote Address"));
    } else if (endpoint_.SendDatagram(reply_, *to)) {
        events_.AnswerSent(*to, reply_, commandId);
    } else {
        events_.AnswerNowhereToGo(reply_);
        events_.Failed(ConnectionGone(*to));
    }
    if (answeredOnLine)
        SendNextQueued();
}

}  // namespace quillon

#include "forwarding/forwarding.h"

#include "forwarding/limits.h"

namespace quillon {

namespace {

QString WithDropped(const QString& message, qsizetype dropped)
{
    return dropped == 0 ? message
                        : QStringLiteral("%1 (%2 more waiting commands were dropped)").arg(message).arg(dropped);
}

}  // namespace

QString ConnectionGone(const Peer& to)
{
    return QStringLiteral("Answer for %1 dropped: its connection has closed").arg(to.ToString());
}

Forwarding::Forwarding(LineOutput& serial, DatagramEndpoint& endpoint, ForwardingEvents& events, AnswerTimer& timer,
                       SilenceTimer& silence)
    : serial_(serial), endpoint_(endpoint), events_(events), timer_(timer), silence_(silence)
{
}

void Forwarding::Apply(const ForwardingRules& rules)
{
    rules_ = rules;
    if (!rules_.answerTimeoutMs)
        state_.Queue.reset();
    else if (!state_.Queue)
        state_.Queue.emplace();
}

// The sender becomes the destination before anything can be answered, so
// each answer goes to the controller that asked for it; a datagram that
// carries no command still moves it.
void Forwarding::ForwardCommand(QByteArrayView datagram, const Peer& from)
{
    // A connection was let in when it opened, by its address or its name.
    if (!from.IsInside() && !from.OnConnection() && !rules_.allowed.Admits(from.address)) {
        events_.DatagramRefused(from);
        return;
    }
    state_.Destination = from;
    Command command = rules_.dialect->commandOf(datagram, rules_.framing, from);
    const bool cutFromDatagram = command.rewritten.isEmpty() && command.refused.isEmpty();
    events_.DatagramReceived(from, datagram, cutFromDatagram ? command.bytes.size() : datagram.size(),
                             state_.LastCommandId + 1);
    if (!command.refused.isEmpty()) {
        events_.Failed(command.refused);
        return;
    }
    if (state_.Queue) {
        Enqueue(std::move(command), from);
        return;
    }
    const quint64 id = state_.LastCommandId + 1;
    const WriteResult result = serial_.Write(command.bytes, id);
    if (result.outcome == WriteResult::Outcome::Refused) {
        events_.Failed(result.failure);
        return;
    }
    if (command.bytes.isEmpty())
        return;
    state_.LastCommandId = id;
    if (result.outcome == WriteResult::Outcome::Taken)
        Written(command.bytes, id);
}

void Forwarding::Written(QByteArrayView command, quint64 id)
{
    state_.LastWrittenId = id;
    events_.CommandWritten(command, id);
}

void Forwarding::WriteFinished(quint64 tag, QByteArrayView bytes)
{
    Written(bytes, tag);
    if (!state_.Queue || !state_.Queue->onLine || state_.Queue->onLine->id != tag)
        return;
    if (rules_.dialect->answered && !rules_.dialect->answered(bytes)) {
        state_.Queue->onLine.reset();
        SendNextQueued();
        return;
    }
    state_.Queue->onLine->written = true;
    timer_.StartWaiting(*rules_.answerTimeoutMs);
}

// A write that ran out of time costs only its own command; a lost line
// costs everything that waits for it.
void Forwarding::WriteFailed(quint64 tag, const WriteFailure& failure)
{
    qsizetype dropped = failure.droppedBehind;
    if (state_.Queue) {
        CommandQueue& queue = *state_.Queue;
        if (queue.onLine && queue.onLine->id == tag)
            queue.onLine.reset();
        if (failure.lineLost) {
            dropped += qsizetype(queue.waiting.size());
            queue.waiting.clear();
        }
    }
    events_.Failed(WithDropped(failure.message, dropped));
    if (state_.Queue)
        SendNextQueued();
}

// A datagram that carries no command queues nothing; a command that does
// not fit is refused out loud.
void Forwarding::Enqueue(Command command, const Peer& from)
{
    if (command.bytes.isEmpty())
        return;
    CommandQueue& queue = *state_.Queue;
    if (queue.waiting.size() >= kMaxWaitingCommands) {
        events_.Failed(
            QStringLiteral("Command refused: %1 commands are already waiting for the line").arg(kMaxWaitingCommands));
        return;
    }
    QByteArray bytes = command.rewritten.isEmpty() ? command.bytes.toByteArray() : std::move(command.rewritten);
    queue.waiting.push_back({std::move(bytes), from, ++state_.LastCommandId, false, std::move(command.replyHeader)});
    SendNextQueued();
}

// Writes waiting commands until one is on the line. A command the line
// refuses is dropped; when the line is down, so is everything behind it,
// since it would fail the same way.
void Forwarding::SendNextQueued()
{
    CommandQueue& queue = *state_.Queue;
    while (!queue.onLine && !queue.waiting.empty()) {
        QueuedCommand next = std::move(queue.waiting.front());
        queue.waiting.pop_front();
        const WriteResult result = serial_.Write(next.bytes, next.id);
        if (result.outcome == WriteResult::Outcome::Refused) {
            qsizetype dropped = 0;
            if (result.lineDown) {
                dropped = qsizetype(queue.waiting.size());
                queue.waiting.clear();
            }
            events_.Failed(WithDropped(result.failure, dropped));
            continue;
        }
        queue.onLine = std::move(next);
        if (result.outcome == WriteResult::Outcome::Taken)
            WriteFinished(queue.onLine->id, queue.onLine->bytes);
    }
}

// The controller hears what the dialect says of a silent device (a
// gateway's exception), and the user is told.
void Forwarding::AnswerTimedOut()
{
    if (!state_.Queue || !state_.Queue->onLine)
        return;
    const QueuedCommand late = std::move(*state_.Queue->onLine);
    state_.Queue->onLine.reset();
    if (rules_.dialect->noAnswer) {
        if (const QByteArray reply = rules_.dialect->noAnswer(late.bytes, late.replyHeader); !reply.isEmpty()) {
            if (endpoint_.SendDatagram(reply, late.from)) {
                events_.AnswerSent(late.from, reply, late.id);
            } else {
                events_.AnswerNowhereToGo(reply);
                events_.Failed(ConnectionGone(late.from));
            }
        }
    }
    if (rules_.dialect->abandon)
        rules_.dialect->abandon(gathering_, *this);
    events_.Failed(
        state_.Queue->waiting.empty()
            ? QStringLiteral("No answer within %1 ms").arg(*rules_.answerTimeoutMs)
            : QStringLiteral("No answer within %1 ms; the next command was sent").arg(*rules_.answerTimeoutMs));
    SendNextQueued();
}

}  // namespace quillon

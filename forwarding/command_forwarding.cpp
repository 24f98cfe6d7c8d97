#include "forwarding/command_text.h"
#include "forwarding/failures.h"
#include "forwarding/forwarding.h"

namespace quillon {

Forwarding::Forwarding(SerialLink& serial, DatagramEndpoint& endpoint, ForwardingEvents& events)
    : serial_(serial), endpoint_(endpoint), events_(events)
{
}

// The sender becomes the destination before anything can be answered, so
// each answer goes to the controller that asked for it; a datagram that
// carries no command still moves it.
void Forwarding::ForwardCommand(const QByteArray& datagram, const Peer& from)
{
    if (!from.IsConsole() && !allowed_.Admits(from.address)) {
        events_.DatagramRefused(from);
        return;
    }
    state_.Destination = from;
    events_.DatagramReceived(from, datagram);
    const QByteArrayView command = CommandText(datagram);
    if (state_.Queue) {
        Enqueue(command, from);
        return;
    }
    serial_.Write(command);
    if (!command.isEmpty())
        events_.CommandWritten(command, ++state_.LastCommandId);
}

void Forwarding::SetOneAtATime(AnswerTimer& timer, int answerTimeoutMs)
{
    timer_ = &timer;
    state_.Queue.emplace();
    state_.Queue->answerTimeoutMs = answerTimeoutMs;
}

// A datagram without a carriage return queues nothing; a command that does
// not fit is refused out loud.
void Forwarding::Enqueue(QByteArrayView command, const Peer& from)
{
    if (command.isEmpty())
        return;
    CommandQueue& queue = *state_.Queue;
    if (queue.waiting.size() >= kMaxWaitingCommands) {
        throw ECommandQueue(QStringLiteral("Command refused: %1 commands are already waiting for the line")
                                .arg(kMaxWaitingCommands));
    }
    queue.waiting.push_back({command.toByteArray(), from, ++state_.LastCommandId});
    SendNextQueued();
}

void Forwarding::SendNextQueued()
{
    CommandQueue& queue = *state_.Queue;
    if (queue.onLine || queue.waiting.empty())
        return;
    QueuedCommand next = std::move(queue.waiting.front());
    queue.waiting.pop_front();
    try {
        serial_.Write(next.bytes);
    } catch (const Exception& failure) {
        // The line is gone: what waits behind would fail the same way.
        const std::size_t dropped = queue.waiting.size();
        queue.waiting.clear();
        if (dropped == 0)
            throw;
        throw ECommandQueue(QStringLiteral("%1 (%2 more waiting commands were dropped)").arg(failure.Message()).arg(dropped));
    }
    events_.CommandWritten(next.bytes, next.id);
    queue.onLine = std::move(next);
    timer_->StartWaiting(queue.answerTimeoutMs);
}

void Forwarding::AnswerTimedOut()
{
    if (!state_.Queue || !state_.Queue->onLine)
        return;
    state_.Queue->onLine.reset();
    throw ECommandQueue(QStringLiteral("No answer within %1 ms; the next command was sent")
                            .arg(state_.Queue->answerTimeoutMs));
}

}  // namespace quillon

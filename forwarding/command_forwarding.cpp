#include "forwarding/framing.h"
#include "forwarding/forwarding.h"
#include "forwarding/modbus_rtu.h"

namespace quillon {

namespace {

QString WithDropped(const QString& message, qsizetype dropped)
{
    return dropped == 0 ? message : QStringLiteral("%1 (%2 more waiting commands were dropped)").arg(message).arg(dropped);
}

}  // namespace

Forwarding::Forwarding(SerialLink& serial, DatagramEndpoint& endpoint, ForwardingEvents& events)
    : serial_(serial), endpoint_(endpoint), events_(events)
{
}

void Forwarding::SetFraming(const Framing& framing, SilenceTimer* silence)
{
    framing_ = framing;
    bangFraming_ = framing == Framing {};
    silence_ = silence;
}

// The sender becomes the destination before anything can be answered, so
// each answer goes to the controller that asked for it; a datagram that
// carries no command still moves it.
void Forwarding::ForwardCommand(QByteArrayView datagram, const Peer& from)
{
    if (!from.IsConsole() && !allowed_.Admits(from.address)) {
        events_.DatagramRefused(from);
        return;
    }
    if (framing_.modbusGateway) {
        events_.DatagramReceived(from, datagram);
        ForwardModbusUdp(datagram, from);
        return;
    }
    state_.Destination = from;
    events_.DatagramReceived(from, datagram);
    const QByteArrayView command = CommandText(datagram, framing_);
    if (state_.Queue) {
        Enqueue(command, from);
        return;
    }
    const quint64 id = state_.LastCommandId + 1;
    const WriteResult result = serial_.Write(command, id);
    if (result.outcome == WriteResult::Outcome::Refused) {
        events_.Failed(result.failure);
        return;
    }
    if (command.isEmpty())
        return;
    state_.LastCommandId = id;
    if (result.outcome == WriteResult::Outcome::Taken)
        Written(command, id);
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
    if (framing_.modbusRtu && !bytes.isEmpty() && quint8(bytes[0]) == modbus::kBroadcast) {
        // No unit answers a request to every unit.
        state_.Queue->onLine.reset();
        SendNextQueued();
        return;
    }
    state_.Queue->onLine->written = true;
    timer_->StartWaiting(state_.Queue->answerTimeoutMs);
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

void Forwarding::SetOneAtATime(AnswerTimer& timer, int answerTimeoutMs)
{
    timer_ = &timer;
    state_.Queue.emplace();
    state_.Queue->answerTimeoutMs = answerTimeoutMs;
}

// A datagram without a carriage return queues nothing; a command that does
// not fit is refused out loud.
// The MBAP header: transaction id, protocol id (0), the length of what
// follows it, and the unit; the PDU after it.
void Forwarding::ForwardModbusUdp(QByteArrayView datagram, const Peer& from)
{
    QString wrong;
    if (datagram.size() < 8) {
        wrong = QStringLiteral("%1 bytes are too few for a header and a function code").arg(datagram.size());
    } else if (const quint16 protocol = quint16((quint8(datagram[2]) << 8) | quint8(datagram[3])); protocol != 0) {
        wrong = QStringLiteral("its protocol id is %1, not 0").arg(protocol);
    } else if (const qsizetype length = (quint8(datagram[4]) << 8) | quint8(datagram[5]); length != datagram.size() - 6) {
        wrong = QStringLiteral("its header counts %1 bytes after the length, and %2 came").arg(length).arg(datagram.size() - 6);
    }
    if (!wrong.isEmpty()) {
        events_.Failed(QStringLiteral("Modbus/UDP request from %1 refused, nothing written: %2").arg(from.ToString(), wrong));
        return;
    }
    Enqueue(modbus::WithCrc(datagram.sliced(6)), from, datagram.first(7).toByteArray());
}

void Forwarding::Enqueue(QByteArrayView command, const Peer& from, QByteArray mbap)
{
    if (command.isEmpty())
        return;
    CommandQueue& queue = *state_.Queue;
    if (queue.waiting.size() >= kMaxWaitingCommands) {
        events_.Failed(QStringLiteral("Command refused: %1 commands are already waiting for the line")
                           .arg(kMaxWaitingCommands));
        return;
    }
    queue.waiting.push_back({command.toByteArray(), from, ++state_.LastCommandId, false, std::move(mbap)});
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

void Forwarding::AnswerTimedOut()
{
    if (!state_.Queue || !state_.Queue->onLine)
        return;
    // A gateway tells its master the device did not answer (exception
    // 0x0B, gateway target device failed to respond).
    if (const QueuedCommand& late = *state_.Queue->onLine; !late.mbap.isEmpty() && late.bytes.size() >= 2) {
        QByteArray exception = late.mbap;
        exception[4] = 0;
        exception[5] = 3;
        exception.append(char(quint8(late.bytes[1]) | 0x80)).append(char(0x0B));
        endpoint_.SendDatagram(exception, late.from);
        events_.AnswerSent(late.from, exception, late.id);
    }
    state_.Queue->onLine.reset();
    if (framing_.modbusRtu && !state_.AnswerText.isEmpty()) {
        events_.Failed(QStringLiteral("Incomplete Modbus answer discarded (%1 bytes)").arg(state_.AnswerText.size()));
        state_.AnswerText.resize(0);
    }
    events_.Failed(QStringLiteral("No answer within %1 ms; the next command was sent").arg(state_.Queue->answerTimeoutMs));
    SendNextQueued();
}

}  // namespace quillon

#include "forwarding/failures.h"
#include "forwarding/forwarding.h"

#include <exception>

namespace quillon {

namespace {

qsizetype NextFramingByte(QByteArrayView bytes, qsizetype from)
{
    for (qsizetype i = from; i < bytes.size(); ++i) {
        if (bytes[i] == kExclamationMark || bytes[i] == kCarriageReturn)
            return i;
    }
    return bytes.size();
}

}  // namespace

// The device's output is cut into reads by timing alone, so the framing is
// found byte by byte: a "!" starts a new answer (and is not kept), a carriage
// return ends it. Every byte of the read is handled even when a send fails;
// the first failure is reported once the read is used up.
void Forwarding::AssembleAnswers(QByteArrayView chunk)
{
    std::exception_ptr failure;
    qsizetype pos = 0;
    while (pos < chunk.size()) {
        const qsizetype framing = NextFramingByte(chunk, pos);
        try {
            CollectAnswerBytes(chunk.sliced(pos, framing - pos));
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
        if (framing == chunk.size())
            break;
        if (chunk[framing] == kExclamationMark) {
            state_.AnswerText.clear();
            state_.SkippingOverlongAnswer = false;
        } else if (state_.SkippingOverlongAnswer) {
            state_.SkippingOverlongAnswer = false;
        } else {
            state_.AnswerText.append(kCarriageReturn);
            try {
                SendAnswer();
            } catch (...) {
                if (!failure)
                    failure = std::current_exception();
            }
        }
        pos = framing + 1;
    }
    if (failure)
        std::rethrow_exception(failure);
}

void Forwarding::CollectAnswerBytes(QByteArrayView bytes)
{
    if (state_.SkippingOverlongAnswer || bytes.isEmpty())
        return;
    if (state_.AnswerText.size() + bytes.size() > kMaxAnswerBodyBytes) {
        state_.AnswerText.clear();
        state_.SkippingOverlongAnswer = true;
        throw EAnswerTooLong(QStringLiteral("Answer longer than %1 bytes discarded").arg(kMaxAnswerBodyBytes));
    }
    state_.AnswerText.append(bytes);
}

void Forwarding::SendAnswer()
{
    QByteArray framed;
    framed.reserve(state_.AnswerText.size() + 2);
    framed.append(kExclamationMark).append(state_.AnswerText).append(kCarriageReturn);
    state_.AnswerText.clear();
    std::optional<Peer> to = state_.Destination;
    quint64 commandId = state_.LastCommandId;
    if (state_.Queue) {
        std::optional<QueuedCommand>& onLine = state_.Queue->onLine;
        commandId = onLine ? onLine->id : 0;
        if (onLine) {
            to = onLine->from;
            onLine.reset();
            timer_->StopWaiting();
        }
    }
    if (!to || to->address == 0) {
        events_.AnswerUndelivered(framed);
        throw UDPSockError(QStringLiteral("Null Remote Address"));
    }
    endpoint_.SendDatagram(framed, *to);
    events_.AnswerSent(*to, framed, commandId);
    if (state_.Queue)
        SendNextQueued();
}

}  // namespace quillon

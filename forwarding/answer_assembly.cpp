#include "forwarding/forwarding.h"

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
// return ends it. Every byte of the read is handled, whatever fails on the
// way.
void Forwarding::AssembleAnswers(QByteArrayView chunk)
{
    qsizetype pos = 0;
    while (pos < chunk.size()) {
        const qsizetype framing = NextFramingByte(chunk, pos);
        CollectAnswerBytes(chunk.sliced(pos, framing - pos));
        if (framing == chunk.size())
            break;
        if (chunk[framing] == kExclamationMark) {
            state_.AnswerText.resize(0);
            state_.SkippingOverlongAnswer = false;
        } else if (state_.SkippingOverlongAnswer) {
            state_.SkippingOverlongAnswer = false;
        } else {
            state_.AnswerText.append(kCarriageReturn);
            SendAnswer();
        }
        pos = framing + 1;
    }
}

void Forwarding::CollectAnswerBytes(QByteArrayView bytes)
{
    if (state_.SkippingOverlongAnswer || bytes.isEmpty())
        return;
    if (state_.AnswerText.size() + bytes.size() > kMaxAnswerBodyBytes) {
        state_.AnswerText.resize(0);
        state_.SkippingOverlongAnswer = true;
        events_.Failed(QStringLiteral("Answer longer than %1 bytes discarded").arg(kMaxAnswerBodyBytes));
        return;
    }
    state_.AnswerText.append(bytes);
}

// With one command at a time an answer belongs to the command on the line,
// once the line has taken it; anything else the device says goes to the
// latest sender, as without the queue.
void Forwarding::SendAnswer()
{
    // Both buffers keep their room from answer to answer; one that an
    // observer still holds is copied on the next write instead.
    framed_.resize(0);
    framed_.append(kExclamationMark).append(state_.AnswerText).append(kCarriageReturn);
    state_.AnswerText.resize(0);
    std::optional<Peer> to = state_.Destination;
    quint64 commandId = state_.LastWrittenId;
    bool answeredOnLine = false;
    if (state_.Queue) {
        std::optional<QueuedCommand>& onLine = state_.Queue->onLine;
        answeredOnLine = onLine && onLine->written;
        commandId = answeredOnLine ? onLine->id : 0;
        if (answeredOnLine) {
            to = onLine->from;
            onLine.reset();
            timer_->StopWaiting();
        }
    }
    if (!to || to->address == 0) {
        events_.AnswerUndelivered(framed_);
        events_.Failed(QStringLiteral("Null Remote Address"));
    } else {
        endpoint_.SendDatagram(framed_, *to);
        events_.AnswerSent(*to, framed_, commandId);
    }
    if (answeredOnLine)
        SendNextQueued();
}

}  // namespace quillon

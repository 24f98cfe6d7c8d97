#include "forwarding/forwarding.h"
#include "forwarding/modbus_rtu.h"

#include <algorithm>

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
    if (!bangFraming_) {
        AssembleFramed(chunk);
        return;
    }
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

// A start drops what came before it and is not kept; an end is kept and
// sends the answer; a silence sends what has gathered. An over-long answer
// is skipped up to its end, or its silence.
void Forwarding::AssembleFramed(QByteArrayView chunk)
{
    if (framing_.modbusRtu) {
        AssembleRtu(chunk);
        return;
    }
    const QByteArray& start = framing_.answerStart;
    const QByteArray& end = framing_.answerEnd;
    QByteArray& text = state_.AnswerText;
    const qsizetype longest = kMaxDatagramBytes - start.size() - framing_.answerSuffix.size();
    for (const char byte : chunk) {
        if (state_.SkippingOverlongAnswer) {
            // Only the tail that may hold the end is kept while skipping.
            text.append(byte);
            if (!end.isEmpty() && text.endsWith(end)) {
                text.resize(0);
                state_.SkippingOverlongAnswer = false;
            } else if (text.size() >= end.size()) {
                text.remove(0, text.size() - std::max<qsizetype>(end.size() - 1, 0));
            }
            continue;
        }
        if (text.size() >= longest) {
            text.resize(0);
            state_.SkippingOverlongAnswer = true;
            events_.Failed(QStringLiteral("Answer longer than %1 bytes discarded").arg(longest));
            text.append(byte);
            if (!end.isEmpty() && text.endsWith(end)) {
                text.resize(0);
                state_.SkippingOverlongAnswer = false;
            }
            continue;
        }
        text.append(byte);
        if (!start.isEmpty() && text.endsWith(start))
            text.resize(0);
        else if (!end.isEmpty() && text.endsWith(end))
            SendAnswer();
    }
    RestartSilence();
}

void Forwarding::RestartSilence()
{
    if (!framing_.answerGap || !silence_)
        return;
    if (state_.AnswerText.isEmpty() && !state_.SkippingOverlongAnswer)
        silence_->StopSilence();
    else
        silence_->RestartSilence(*framing_.answerGap);
}

// A frame goes as soon as its function code says it is whole; one whose
// length cannot be known goes when the line falls silent.
void Forwarding::AssembleRtu(QByteArrayView chunk)
{
    QByteArray& text = state_.AnswerText;
    text.append(chunk);
    const QByteArrayView request =
        state_.Queue && state_.Queue->onLine ? QByteArrayView(state_.Queue->onLine->bytes) : QByteArrayView();
    while (!text.isEmpty()) {
        const std::optional<qsizetype> length = modbus::AnswerLength(text, request);
        if (!length || text.size() < *length)
            break;
        SendRtuFrame(*length);
    }
    if (text.size() > kMaxDatagramBytes) {
        text.resize(0);
        events_.Failed(QStringLiteral("Answer longer than %1 bytes discarded").arg(kMaxDatagramBytes));
    }
    RestartSilence();
}

// A frame with a wrong CRC is the line's noise, not the device's answer: it
// is dropped and told, and the command on the line still waits for its own.
void Forwarding::SendRtuFrame(qsizetype length)
{
    QByteArray& text = state_.AnswerText;
    if (modbus::CrcMatches(QByteArrayView(text).first(length))) {
        const QByteArray rest = text.sliced(length);
        text.truncate(length);
        SendAnswer();
        text = rest;
        return;
    }
    events_.Failed(QStringLiteral("Modbus answer with a wrong CRC discarded (%1 bytes)").arg(length));
    text.remove(0, length);
}

// A frame whose length is known waits for the rest of it, however slow
// the line (a busy adapter, a loaded machine): the silence only ends one
// whose length cannot be known. A frame never completed goes with the
// request's answer timeout.
void Forwarding::AnswerGapElapsed()
{
    if (framing_.modbusRtu) {
        const QByteArrayView request =
            state_.Queue && state_.Queue->onLine ? QByteArrayView(state_.Queue->onLine->bytes) : QByteArrayView();
        if (!state_.AnswerText.isEmpty() && !modbus::AnswerLength(state_.AnswerText, request))
            SendRtuFrame(state_.AnswerText.size());
        return;
    }
    if (state_.SkippingOverlongAnswer) {
        state_.SkippingOverlongAnswer = false;
        state_.AnswerText.resize(0);
        return;
    }
    if (!state_.AnswerText.isEmpty())
        SendAnswer();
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
    const QueuedCommand* asked = state_.Queue && state_.Queue->onLine && state_.Queue->onLine->written
                                     ? &*state_.Queue->onLine : nullptr;
    if (framing_.modbusGateway) {
        // The RTU frame's PDU goes back after the request's header, with
        // the length of the unit and PDU: its CRC is the line's business.
        const QByteArrayView frame(state_.AnswerText);
        if (!asked || asked->mbap.isEmpty() || frame.size() < 4) {
            events_.AnswerUndelivered(state_.AnswerText);
            events_.Failed(QStringLiteral("Modbus answer with no request on the line discarded"));
            state_.AnswerText.resize(0);
            return;
        }
        const qsizetype length = frame.size() - 2;  // unit and PDU
        framed_.append(asked->mbap.first(4)).append(char(length >> 8)).append(char(length & 0xFF));
        framed_.append(frame.first(length));
    } else {
        framed_.append(framing_.answerStart).append(state_.AnswerText).append(framing_.answerSuffix);
    }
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

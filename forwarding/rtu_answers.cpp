/*
 * Cuts Modbus RTU answers out of the bytes a device sends and passes on those whose CRC matches.
 * Bytes gather in the shared text across calls: GatherRtu takes off each frame of known length,
 * SilenceRtu ends one of unknown length, and AbandonRtu reports and drops what is left.
 */
#include "forwarding/rtu_answers.h"

#include "forwarding/limits.h"
#include "forwarding/modbus_rtu.h"

namespace quillon {

namespace {

void SendFrame(QByteArrayView frame, AnswerSink& sink)
{
    if (modbus::CrcMatches(frame))
        sink.AnswerGathered(frame);
    else
        sink.AnswerDropped(QStringLiteral("Modbus answer with a wrong CRC discarded (%1 bytes)").arg(frame.size()));
}

}  // namespace

// A frame whose length is known waits for the rest of it, however slow
// the line (a busy adapter, a loaded machine): the silence only ends one
// whose length cannot be known.
void GatherRtu(AnswerGathering& gathering, QByteArrayView bytes, const Framing&, QByteArrayView request,
               AnswerSink& sink)
{
    QByteArray& text = gathering.text;
    text.append(bytes);
    qsizetype begin = 0;
    while (begin < text.size()) {
        const QByteArrayView rest = QByteArrayView(text).sliced(begin);
        const std::optional<qsizetype> length = modbus::AnswerLength(rest, request);
        if (!length || rest.size() < *length)
            break;
        SendFrame(rest.first(*length), sink);
        begin += *length;
    }
    // `rest` is a view into this buffer, so the frames sent are removed only once the loop is done
    // with it.
    text.remove(0, begin);
    // A known length can pass this limit too: a FIFO answer's two-byte count may announce up to
    // 65541 bytes.
    if (text.size() > kMaxDatagramBytes) {
        text.resize(0);
        sink.AnswerDropped(QStringLiteral("Answer longer than %1 bytes discarded").arg(kMaxDatagramBytes));
    }
}

void SilenceRtu(AnswerGathering& gathering, const Framing&, QByteArrayView request, AnswerSink& sink)
{
    if (gathering.text.isEmpty() || modbus::AnswerLength(gathering.text, request))
        return;
    SendFrame(gathering.text, sink);
    gathering.text.resize(0);
}

void AbandonRtu(AnswerGathering& gathering, AnswerSink& sink)
{
    if (gathering.text.isEmpty())
        return;
    sink.AnswerDropped(QStringLiteral("Incomplete Modbus answer discarded (%1 bytes)").arg(gathering.text.size()));
    gathering.text.resize(0);
}

bool AnsweredUnlessBroadcast(QByteArrayView command)
{
    // The empty check comes first because it also guards the index.
    return command.isEmpty() || quint8(command[modbus::kUnitAt]) != modbus::kBroadcast;
}

}  // namespace quillon

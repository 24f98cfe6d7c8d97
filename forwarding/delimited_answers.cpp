#include "forwarding/delimited_answers.h"

#include "forwarding/limits.h"

#include <algorithm>

namespace quillon {

namespace {

// Where the first start or end completes in `text` at or after `from`:
// just past it, and which it is; a start wins a tie, as it drops all.
struct Marker {
    qsizetype after = -1;
    bool isStart = false;
};

Marker NextMarker(QByteArrayView text, qsizetype from, const QByteArray& start, const QByteArray& end)
{
    // One byte each, as most dialects have them: one pass.
    if (start.size() <= 1 && end.size() <= 1) {
        const bool hasStart = !start.isEmpty();
        const bool hasEnd = !end.isEmpty();
        const char startByte = hasStart ? start[0] : 0;
        const char endByte = hasEnd ? end[0] : 0;
        for (qsizetype i = from; i < text.size(); ++i) {
            if (hasStart && text[i] == startByte)
                return {i + 1, true};
            if (hasEnd && text[i] == endByte)
                return {i + 1, false};
        }
        return {};
    }
    Marker found;
    if (!start.isEmpty()) {
        if (const qsizetype at = text.indexOf(start, from); at >= 0)
            found = {at + start.size(), true};
    }
    if (!end.isEmpty()) {
        const qsizetype at = text.indexOf(end, from);
        if (at >= 0 && (found.after < 0 || at + end.size() < found.after))
            found = {at + end.size(), false};
    }
    return found;
}

// The longest answer that still fits one datagram with its start and
// suffix, its end included.
qsizetype LongestAnswer(const Framing& framing)
{
    return kMaxDatagramBytes - framing.answerStart.size() - framing.answerSuffix.size();
}

QString TooLong(const Framing& framing)
{
    return QStringLiteral("Answer longer than %1 bytes discarded")
        .arg(LongestAnswer(framing) - framing.answerEnd.size());
}

}  // namespace

Command CommandThroughEnd(QByteArrayView datagram, const Framing& framing, const Peer&)
{
    return {.bytes = CommandText(datagram, framing)};
}

// The answer gathers from `begin`; markers are looked for from `from`,
// which goes back over the last bytes kept in case a marker began there.
// An answer is too long once it has as many bytes as the longest without
// its end complete (without an end, once it has more).
void GatherDelimited(AnswerGathering& gathering, QByteArrayView bytes, const Framing& framing, QByteArrayView,
                     AnswerSink& sink)
{
    const QByteArray& start = framing.answerStart;
    const QByteArray& end = framing.answerEnd;
    const qsizetype markerTail = std::max<qsizetype>(std::max(start.size(), end.size()) - 1, 0);
    const qsizetype tooLong = LongestAnswer(framing) + (end.isEmpty() ? 1 : 0);
    QByteArray& text = gathering.text;
    qsizetype from = std::max<qsizetype>(text.size() - markerTail, 0);
    qsizetype begin = 0;
    text.append(bytes);
    for (;;) {
        const Marker marker = NextMarker(text, from, start, end);
        if (marker.after < 0)
            break;
        if (!gathering.skipping && marker.after - begin > tooLong) {
            sink.AnswerDropped(TooLong(framing));
        } else if (!gathering.skipping && !marker.isStart) {
            sink.AnswerGathered(QByteArrayView(text).sliced(begin, marker.after - begin));
        }
        gathering.skipping = false;
        begin = from = marker.after;
    }
    if (!gathering.skipping && text.size() - begin >= tooLong) {
        sink.AnswerDropped(TooLong(framing));
        gathering.skipping = true;
    }
    if (gathering.skipping)
        begin = std::max(begin, text.size() - markerTail);
    text.remove(0, begin);
}

void SilenceDelimited(AnswerGathering& gathering, const Framing&, QByteArrayView, AnswerSink& sink)
{
    if (gathering.skipping) {
        gathering.skipping = false;
        gathering.text.resize(0);
        return;
    }
    if (!gathering.text.isEmpty()) {
        sink.AnswerGathered(gathering.text);
        gathering.text.resize(0);
    }
}

Dialect TextDialect(const char* name, const char* help, const Framing& framing, bool gapIsSilentInterval)
{
    return {
        .name = name,
        .help = help,
        .framing = framing,
        .gapIsSilentInterval = gapIsSilentInterval,
        .oneAtATime = false,
        .datagramDissector = "data-text-lines",
        .streamDissector = "data-text-lines",
        .lineDissector = "data-text-lines",
        .commandOf = CommandThroughEnd,
        .commandInStream = CommandInStream,
        .gather = GatherDelimited,
        .silence = SilenceDelimited,
        .abandon = nullptr,
        .reply = ReplyDelimited,
        .noAnswer = nullptr,
        .answered = nullptr,
    };
}

QString ReplyDelimited(QByteArray& reply, QByteArrayView answer, const Framing& framing, QByteArrayView)
{
    reply.append(framing.answerStart).append(answer).append(framing.answerSuffix);
    return {};
}

}  // namespace quillon

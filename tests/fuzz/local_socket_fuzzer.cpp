// What a broken or hostile peer can send over the control socket: to the
// running program, a request of any bytes in any pieces; to an attached
// monitor, a monitor stream of any bytes. The request is its first line, or
// its first bytes when no line comes; the stream's reader gives back what
// was sent, whatever the pieces, and once it has failed it stays failed.
#include "shell/instance/control_request.h"
#include "tests/fuzz/fuzz_require.h"
#include "traffic/monitor_stream.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>

namespace {

using namespace quillon;
using fuzz::Require;

// The whole input is the request here, so the piece sizes are worked out from the bytes sent and
// take nothing from it. After each piece ControlRequestIn is asked about everything received so
// far, and its answer is held against a rule worked out separately.
void CheckRequest(FuzzedDataProvider& input)
{
    const std::string bytes = input.ConsumeRemainingBytesAsString();
    const QByteArray sent(bytes.data(), qsizetype(bytes.size()));
    QByteArray received;
    for (qsizetype at = 0; at < sent.size();) {
        // Between 1 and 37 bytes: a piece starting at a byte of value 10 is 10 % 37 + 1 = 11 bytes
        // long, unless fewer are left. The 1 keeps the loop moving even over zero bytes.
        const qsizetype piece = std::min<qsizetype>(sent.size() - at, 1 + (quint8(sent[at]) % 37));
        received += sent.sliced(at, piece);
        at += piece;
        const std::optional<ControlRequest> request = ControlRequestIn(received);
        const qsizetype lineEnd = received.indexOf('\n');
        // A newline counts only at an index below the limit. One sitting exactly at the limit
        // changes nothing, because the buffer is then longer than the limit and the second
        // condition already holds.
        const bool whole =
            (lineEnd >= 0 && lineEnd < kMaxControlRequestBytes) || received.size() >= kMaxControlRequestBytes;
        Require(request.has_value() == whole, "a request is taken once it is whole, and not before");
        // Input that ends with no newline and below the limit leaves the loop here without ever
        // giving a request, which is a valid outcome.
        if (!request)
            continue;
        Require(request->consumed <= kMaxControlRequestBytes, "a request is at most its limit");
        Require(!request->line.contains('\n'), "a request is one line");
        // Compared after trimming, so the line end and any blanks around the text count as
        // consumed but are not part of the line.
        Require(request->line == received.first(request->consumed).trimmed(), "the request is what came first");
        return;
    }
}

// Messages made of the input, encoded, cut into pieces and read back.
void CheckRoundTrip(FuzzedDataProvider& input)
{
    QByteArray stream;
    // Each message is encoded on its own here and also joined into the stream. Comparing encoded
    // frames checks every encoded field without needing equality on the message types.
    std::vector<QByteArray> frames;
    const int count = input.ConsumeIntegralInRange<int>(1, 4);
    for (int i = 0; i < count; ++i) {
        QByteArray frame;
        const std::string text = input.ConsumeRandomLengthString(40);
        // A stream begins with what it serves, or with its refusal.
        int kind = input.ConsumeIntegralInRange<int>(0, 2);
        if (i == 0 && kind == 1)
            kind = 0;
        switch (kind) {
        case 0: {
            monitor_stream::Served served;
            served.line.port = QString::fromStdString(text);
            served.line.baudRate = input.ConsumeIntegral<qint32>();
            served.protocol = QString::fromStdString(input.ConsumeRandomLengthString(12));
            monitor_stream::AppendServed(frame, served);
            break;
        }
        case 1: {
            TrafficBatch batch;
            const int events = input.ConsumeIntegralInRange<int>(0, 5);
            // Zero events is allowed, so an empty batch has to survive the trip as well.
            for (int e = 0; e < events; ++e) {
                batch.Add({.kind = TrafficEvent::Kind(
                               input.ConsumeIntegralInRange<int>(0, int(TrafficEvent::Kind::LineRead))),
                           .usSinceEpoch = input.ConsumeIntegral<qint64>(),
                           .peer = {input.ConsumeIntegral<quint32>(), input.ConsumeIntegral<quint16>()},
                           .bytes = QByteArray::fromStdString(input.ConsumeRandomLengthString(30)),
                           .text = QString::fromStdString(text)});
            }
            monitor_stream::AppendBatch(frame, batch);
            break;
        }
        case 2: monitor_stream::AppendRefusal(frame, QString::fromStdString(text)); break;
        }
        frames.push_back(frame);
        stream += frame;
    }
    monitor_stream::Reader reader;
    std::vector<QByteArray> again;
    for (qsizetype at = 0; at < stream.size();) {
        // Drawn from what the messages left of the input. Once that is used up the provider gives
        // the lowest value, 1, and the rest of the stream goes in byte by byte.
        const qsizetype piece = std::min<qsizetype>(stream.size() - at, input.ConsumeIntegralInRange<qsizetype>(1, 64));
        reader.Add(QByteArrayView(stream).sliced(at, piece));
        at += piece;
        // One piece can complete several messages or none, so the reader is drained after each
        // piece and an unfinished message waits for the next.
        while (std::optional<monitor_stream::Message> message = reader.Next()) {
            QByteArray frame;
            if (const auto* served = std::get_if<monitor_stream::Served>(&*message))
                monitor_stream::AppendServed(frame, *served);
            else if (const auto* batch = std::get_if<TrafficBatch>(&*message))
                monitor_stream::AppendBatch(frame, *batch);
            else
                monitor_stream::AppendRefusal(frame, std::get<monitor_stream::Refusal>(*message).why);
            again.push_back(frame);
        }
    }
    Require(!reader.Failed(), "a stream of our own messages reads");
    Require(again == frames, "every message reads back as it was sent, whatever the pieces");
}

void CheckHostileStream(FuzzedDataProvider& input)
{
    monitor_stream::Reader reader;
    while (input.remaining_bytes() > 0) {
        const std::string piece = input.ConsumeRandomLengthString(512);
        reader.Add(QByteArrayView(piece.data(), qsizetype(piece.size())));
        // Taken after Add and before Next, so a failure that Add itself raises already counts as
        // an earlier one for the checks below.
        const bool failedBefore = reader.Failed();
        while (reader.Next()) {}
        Require(!failedBefore || reader.Failed(), "a failed reader stays failed");
        if (failedBefore)
            Require(!reader.Next().has_value(), "a failed reader gives nothing more");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    // The provider takes integers from the end of the data and strings from its front, so changing
    // the last byte switches the check without shifting the rest. A last byte of 4 gives 4 % 3 =
    // 1, the round trip.
    switch (input.ConsumeIntegralInRange<int>(0, 2)) {
    case 0: CheckRequest(input); break;
    case 1: CheckRoundTrip(input); break;
    case 2: CheckHostileStream(input); break;
    }
    return 0;
}

// Any byte stream from the device, cut into reads at arbitrary points, under
// one of the framings. What the controller receives must not depend on the
// cuts and must match the framing worked out byte by byte: for "!" … CR,
// every datagram "!" + body + two carriage returns; for delimiters of
// several bytes, start + answer through its end + suffix; for Modbus RTU,
// frames whose CRC matches and whose length is what their function code
// says.
#include "forwarding/forwarding_state.h"
#include "forwarding/modbus_rtu.h"
#include "platform/failures.h"
#include "tests/forwarding/fake_ports.h"
#include "tests/fuzz/fuzz_require.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using quillon::fuzz::Require;

using quillon::test::FakeBridge;
using Datagrams = std::vector<QByteArray>;

// The framing as a device manual describes it: "!" starts an answer, a
// carriage return ends it; an answer too long for one datagram is dropped up
// to its end.
Datagrams ExpectedAnswers(const QByteArray& stream)
{
    Datagrams answers;
    QByteArray body;
    bool skipping = false;
    for (const char byte : stream) {
        if (byte == '!') {
            body.clear();
            skipping = false;
        } else if (byte == '\r') {
            if (!skipping)
                answers.push_back("!" + body + "\r\r");
            body.clear();
            skipping = false;
        } else if (!skipping) {
            body.append(byte);
            if (body.size() > quillon::kMaxAnswerBodyBytes) {
                body.clear();
                skipping = true;
            }
        }
    }
    return answers;
}

// Delimiters of several bytes, as a device manual describes them: a start
// drops what came before it; an end closes the answer, which is sent with
// the start before it and the suffix after it; an answer too long for one
// datagram is dropped up to its end or the next start.
const quillon::Framing kDelimited = [] {
    quillon::Framing framing = quillon::test::Preset("lines");
    framing.answerStart = "<<";
    framing.answerEnd = "\r\n";
    framing.answerSuffix = ">";
    return framing;
}();

Datagrams ExpectedDelimited(const QByteArray& stream)
{
    Datagrams answers;
    QByteArray body;
    bool skipping = false;
    const qsizetype longest = quillon::kMaxDatagramBytes - 3;
    for (const char byte : stream) {
        body.append(byte);
        if (body.endsWith("<<")) {
            body.clear();
            skipping = false;
        } else if (body.endsWith("\r\n")) {
            if (!skipping)
                answers.push_back("<<" + body + ">");
            body.clear();
            skipping = false;
        } else if (skipping || body.size() >= longest) {
            // Only the byte that may begin a start or an end is kept.
            skipping = true;
            body.remove(0, body.size() - 1);
        }
    }
    return answers;
}

enum class Choice { Bang, Delimited, ModbusRtu };

Datagrams Delivered(Choice choice, const QByteArray& stream, const std::vector<qsizetype>& readSizes)
{
    FakeBridge bridge;
    if (choice == Choice::Delimited)
        bridge.Frame(kDelimited);
    if (choice == Choice::ModbusRtu) {
        bridge.Speak("modbus-rtu");
        bridge.OneAtATime(1000);
    }
    bridge.Receive(choice == Choice::ModbusRtu ? quillon::modbus::WithCrc(QByteArray::fromHex("010300000001")) : "Q\r",
                   quillon::Peer {0x7f000001, 5000});
    qsizetype start = 0;
    for (const qsizetype size : readSizes) {
        bridge.DeviceSends(stream.mid(start, size));
        start += size;
    }
    bridge.Silence();
    Datagrams sent;
    for (const auto& datagram : bridge.endpoint.sent)
        sent.push_back(datagram.data);
    return sent;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const auto choice = Choice(input.ConsumeIntegralInRange<int>(0, 2));
    const std::string cutBytes = input.ConsumeRandomLengthString(256);
    // Now and then a run of plain bytes around the length limit, which no
    // mutation would reach by itself.
    qsizetype padding = 0;
    if (input.ConsumeIntegralInRange<int>(0, 15) == 0)
        padding = quillon::kMaxAnswerBodyBytes - 2 + input.ConsumeIntegralInRange<qsizetype>(0, 4);
    const std::string rest = input.ConsumeRemainingBytesAsString();
    QByteArray stream(rest.data(), qsizetype(rest.size()));
    if (padding > 0 && !stream.isEmpty())
        stream.insert(stream.size() / 2, QByteArray(padding, 'x'));

    std::vector<qsizetype> arbitrary;
    qsizetype covered = 0;
    for (const unsigned char cut : cutBytes) {
        if (covered >= stream.size())
            break;
        const qsizetype length = qMin<qsizetype>(qsizetype(cut) + 1, stream.size() - covered);
        arbitrary.push_back(length);
        covered += length;
    }
    if (covered < stream.size())
        arbitrary.push_back(stream.size() - covered);
    const std::vector<qsizetype> whole {stream.size()};

    if (choice == Choice::ModbusRtu) {
        // The frames sent are the same however the line cut them, each
        // whole, with its CRC right.
        const Datagrams sent = Delivered(choice, stream, arbitrary);
        Require(sent == Delivered(choice, stream, whole), "one read gives the same frames");
        for (const QByteArray& frame : sent) {
            Require(quillon::modbus::CrcMatches(frame), "the CRC of a frame sent matches");
            const std::optional<qsizetype> length = quillon::modbus::AnswerLength(frame, {});
            Require(!length || *length == frame.size(), "a frame is as long as its function code says");
            Require(frame.size() <= quillon::kMaxDatagramBytes, "fits one datagram");
        }
        return 0;
    }
    const Datagrams expected = choice == Choice::Bang ? ExpectedAnswers(stream) : ExpectedDelimited(stream);
    const Datagrams sent = Delivered(choice, stream, arbitrary);
    Require(sent == expected, "answers follow the byte-by-byte framing");
    // A read per byte of a padded stream costs a second; the padding itself
    // holds no framing byte, so the short streams cover that rule.
    if (stream.size() <= 4096) {
        const std::vector<qsizetype> bytewise(stream.size(), 1);
        Require(Delivered(choice, stream, bytewise) == expected, "byte-by-byte reads give the same answers");
    }
    Require(Delivered(choice, stream, whole) == expected, "one read gives the same answers");
    for (const QByteArray& datagram : sent) {
        Require(datagram.size() <= quillon::kMaxDatagramBytes, "fits one datagram");
        if (choice == Choice::Delimited) {
            Require(datagram.startsWith("<<") && datagram.endsWith("\r\n>"), "framed as << + answer + CR LF + >");
            continue;
        }
        Require(datagram.startsWith('!') && datagram.endsWith("\r\r"), "framed as ! + body + CR CR");
        const QByteArray body = datagram.mid(1, datagram.size() - 3);
        Require(!body.contains('\r') && !body.contains('!'), "the body holds no framing byte");
    }
    return 0;
}

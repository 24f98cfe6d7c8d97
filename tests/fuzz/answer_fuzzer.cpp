// Any byte stream from the device, cut into reads at arbitrary points. What
// the controller receives must not depend on the cuts, must match the
// framing worked out byte by byte, and every datagram must be "!" + body +
// two carriage returns.
#include "forwarding/failures.h"
#include "forwarding/forwarding_state.h"
#include "tests/forwarding/fake_ports.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using quillon::test::FakeBridge;
using Datagrams = std::vector<QByteArray>;

void Require(bool holds, const char* rule)
{
    if (!holds) {
        std::fprintf(stderr, "broken: %s\n", rule);
        std::abort();
    }
}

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

Datagrams Delivered(const QByteArray& stream, const std::vector<qsizetype>& readSizes)
{
    FakeBridge bridge;
    bridge.Receive("Q\r", quillon::Peer {0x7f000001, 5000});
    qsizetype start = 0;
    for (const qsizetype size : readSizes) {
        bridge.DeviceSends(stream.mid(start, size));
        start += size;
    }
    Datagrams sent;
    for (const auto& datagram : bridge.endpoint.sent)
        sent.push_back(datagram.data);
    return sent;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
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

    const Datagrams expected = ExpectedAnswers(stream);
    const Datagrams sent = Delivered(stream, arbitrary);
    Require(sent == expected, "answers follow the byte-by-byte framing");
    // A read per byte of a padded stream costs a second; the padding itself
    // holds no framing byte, so the short streams cover that rule.
    if (stream.size() <= 4096) {
        const std::vector<qsizetype> bytewise(stream.size(), 1);
        Require(Delivered(stream, bytewise) == expected, "byte-by-byte reads give the same answers");
    }
    Require(Delivered(stream, whole) == expected, "one read gives the same answers");
    for (const QByteArray& datagram : sent) {
        Require(datagram.startsWith('!') && datagram.endsWith("\r\r"), "framed as ! + body + CR CR");
        Require(datagram.size() <= quillon::kMaxDatagramBytes, "fits one datagram");
        const QByteArray body = datagram.mid(1, datagram.size() - 3);
        Require(!body.contains('\r') && !body.contains('!'), "the body holds no framing byte");
    }
    return 0;
}

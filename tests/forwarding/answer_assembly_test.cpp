/*
 * Feeds device bytes through a FakeBridge and checks the datagrams the controller receives. An
 * answer runs up to a carriage return and is sent with one "!" before it and a second carriage
 * return after it. The table replays each stream under all possible read boundaries, since a
 * serial read can end anywhere. Further tests cover the size limit and answers that come before a
 * command, which is what gives answers their destination.
 */
#include "tests/forwarding/fake_ports.h"
#include "tests/support/named_row.h"

#include <gtest/gtest.h>

#include <vector>

namespace quillon::test {
namespace {

using Datagrams = std::vector<QByteArray>;

Datagrams SentData(const FakeBridge& bridge)
{
    Datagrams data;
    for (const SentDatagram& sent : bridge.endpoint.sent)
        data.push_back(sent.data);
    return data;
}

// Feeds `stream` as reads cut where the bits of `cuts` say (bit i set: a read
// ends after byte i) and returns what the controller receives.
Datagrams AnswersForSplit(const QByteArray& stream, unsigned cuts)
{
    FakeBridge bridge;
    bridge.Receive("Q\r", PeerAt("127.0.0.1", 5000));
    qsizetype start = 0;
    for (qsizetype i = 0; i < stream.size(); ++i) {
        // The last byte always closes a read, so its bit in the mask is not needed. For "A\r",
        // mask 0 gives one read of both bytes and mask 1 gives "A", then "\r".
        if (i + 1 == stream.size() || (cuts >> i) & 1U) {
            bridge.DeviceSends(stream.mid(start, i + 1 - start));
            start = i + 1;
        }
    }
    return SentData(bridge);
}

struct StreamCase : NamedRow {
    QByteArray stream;
    Datagrams expected;
};

class AnswerAssembly : public ::testing::TestWithParam<StreamCase> {};

TEST_P(AnswerAssembly, EverySplitIntoReadsSendsTheSameAnswers)
{
    const QByteArray& stream = GetParam().stream;
    // The work doubles with each byte: 14 bytes leave 13 possible cuts, or 8192 runs. A stream
    // must also not be empty, or the shift count below would be negative.
    ASSERT_LE(stream.size(), 14);
    const unsigned splits = 1U << (stream.size() - 1);
    for (unsigned cuts = 0; cuts < splits; ++cuts) {
        ASSERT_EQ(AnswersForSplit(stream, cuts), GetParam().expected) << "read boundaries mask " << cuts;
    }
}

// The stream with a zero byte passes its length, since a QByteArray made from a bare literal ends
// at the first zero. "junk!OK\r" and "!a!b\r" show that a "!" throws away what was collected
// before it.
INSTANTIATE_TEST_SUITE_P(Streams, AnswerAssembly,
                         ::testing::Values(StreamCase {{"Digits"}, "!12\r", {"!12\r\r"}},
                                           StreamCase {{"NoExclamationSinceStart"}, "A\r", {"!A\r\r"}},
                                           StreamCase {{"EmptyAnswer"}, "!\r", {"!\r\r"}},
                                           StreamCase {{"TwoAnswersDoNotRepeat"}, "!OK\rX\r", {"!OK\r\r", "!X\r\r"}},
                                           StreamCase {{"BackToBack"}, "!A\r!B\r", {"!A\r\r", "!B\r\r"}},
                                           StreamCase {{"NoiseBeforeAnswer"}, "junk!OK\r", {"!OK\r\r"}},
                                           StreamCase {{"SecondExclamationRestarts"}, "!a!b\r", {"!b\r\r"}},
                                           StreamCase {{"ZeroAndHighBytesKept"},
                                                       QByteArray("!A\0\xff\n\r", 6),
                                                       {QByteArray("!A\0\xff\n\r\r", 7)}},
                                           StreamCase {{"Unfinished"}, "!OK", {}},
                                           StreamCase {{"LoneCarriageReturns"}, "\r\r", {"!\r\r", "!\r\r"}}),
                         kRowName);

TEST(AnswerAssemblyLimits, AnswerFillingOneDatagramIsSentAndOneByteMoreIsReportedAndSkipped)
{
    FakeBridge bridge;
    bridge.Receive("Q\r", PeerAt("127.0.0.1", 5000));
    const QByteArray fits(kMaxAnswerBodyBytes, 'x');
    bridge.DeviceSends("!" + fits + "\r");
    ASSERT_EQ(bridge.endpoint.sent.size(), 1U);
    // The sent form adds one "!" and two carriage returns, so the datagram limit is the body limit
    // plus three.
    EXPECT_EQ(bridge.endpoint.sent[0].data.size(), kMaxDatagramBytes);

    // One and a half times the limit, split over two reads: the length has to be counted across
    // reads, and the failure is told before any carriage return arrives.
    bridge.DeviceSends("!" + fits.left(kMaxAnswerBodyBytes / 2));
    bridge.DeviceSends(fits);
    EXPECT_EQ(bridge.events.failures, QStringList {QStringLiteral("Answer longer than 65504 bytes discarded")});
    bridge.DeviceSends("rest of it\r");
    EXPECT_EQ(bridge.endpoint.sent.size(), 1U) << "the tail of a discarded answer was sent";

    // The skip ends at the discarded answer's carriage return: what follows
    // is an answer of its own even without a "!" before it.
    bridge.DeviceSends("NEXT\r");
    bridge.DeviceSends("!OK\r");
    EXPECT_EQ(SentData(bridge), (Datagrams {"!" + fits + "\r\r", "!NEXT\r\r", "!OK\r\r"}));
}

TEST(AnswerAssemblyFailures, AnswersBeforeAnyCommandHaveNowhereToGoAndTheRestOfTheReadIsStillHandled)
{
    FakeBridge bridge;
    bridge.DeviceSends("!A\r!B\r");
    EXPECT_EQ(bridge.events.failures, QStringList(2, QStringLiteral("Null Remote Address")));
    EXPECT_TRUE(bridge.endpoint.sent.empty());
    EXPECT_EQ(bridge.events.nowhereToGo, (Datagrams {"!A\r\r", "!B\r\r"}));
    // The events hold the latest answer even though it was not sent.
    EXPECT_EQ(bridge.events.answer, "!B\r\r");

    // Undeliverable answers are not saved up: once a command gives a destination, only the answer
    // after it goes out.
    bridge.Receive("Q\r", PeerAt("127.0.0.1", 5000));
    bridge.DeviceSends("!C\r");
    EXPECT_EQ(SentData(bridge), Datagrams {"!C\r\r"});
}

}  // namespace
}  // namespace quillon::test

#include "tests/forwarding/fake_ports.h"
#include "tests/support/named_row.h"

#include <gtest/gtest.h>

#include <vector>

namespace quillon::test {
namespace {

using Datagrams = std::vector<QByteArray>;
using namespace std::chrono_literals;

Framing With(Framing framing, void (*change)(Framing&))
{
    change(framing);
    return framing;
}

struct CommandCase : NamedRow {
    Framing framing;
    QByteArray datagram;
    QByteArray toDevice;
};

class CommandOfADatagram : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandOfADatagram, IsCutByTheFramingsEnd)
{
    EXPECT_EQ(CommandText(GetParam().datagram, GetParam().framing).toByteArray(), GetParam().toDevice);
}

INSTANTIATE_TEST_SUITE_P(
    Framings, CommandOfADatagram,
    ::testing::Values(
        CommandCase {{"BangThroughTheFirstCr"}, Preset("bang"), "A\rB\r", "A\r"},
        CommandCase {{"BangStopsAtAZeroByte"}, Preset("bang"), QByteArray("A\0B\r", 4), ""},
        CommandCase {{"LinesThroughTheFirstLf"}, Preset("lines"), "MEAS?\r\nX\n", "MEAS?\r\n"},
        CommandCase {{"LinesWithoutLfIsNothing"}, Preset("lines"), "MEAS?\r", ""},
        CommandCase {{"LinesKeepAZeroByte"}, Preset("lines"), QByteArray("A\0B\n", 4), QByteArray("A\0B\n", 4)},
        CommandCase {
            {"RawIsTheWholeDatagram"}, Preset("raw"), QByteArray("\x01\x03\0\r\n", 5), QByteArray("\x01\x03\0\r\n", 5)},
        CommandCase {
            {"TwoByteEnd"}, With(Preset("lines"), [](Framing& f) { f.commandEnd = "\r\n"; }), "A\rB\r\nC", "A\rB\r\n"}),
    kRowName);

// A command's end of the user's own cuts the command in every dialect that
// writes the datagram as it came (all but the gateway, which writes a
// frame of its own).
TEST(CommandOfADatagram, TheUsersCommandEndHoldsInEveryDialectThatWritesTheDatagram)
{
    for (const char* dialect : {"bang", "lines", "raw", "modbus-rtu"}) {
        Framing framing = Preset(dialect);
        framing.commandEnd = "\n";
        framing.zeroEndsText = false;
        const Command command = DialectNamed(dialect).commandOf("A\nB", framing, PeerAt("127.0.0.1", 5000));
        EXPECT_EQ(command.bytes.toByteArray(), QByteArray("A\n")) << dialect;
    }
}

// A byte stream (a TCP connection) is cut into commands by the dialect: a
// text dialect through its command's end, Modbus TCP by its header's
// length, RTU frames by their function code; nothing while no command is
// whole, and -1 for a stream that can never make one.
TEST(CommandOfAStream, IsCutByTheDialect)
{
    const QByteArray mbap = QByteArray::fromHex("000100000006010300000002");
    const QByteArray readRtu = QByteArray::fromHex("010300000002C40B");
    // Write multiple registers: 7 bytes, a count of 4, 4 bytes, CRC.
    const QByteArray writeRtu = QByteArray::fromHex("0110000100020400010002") + "cc";
    // Read/write multiple registers: 11 bytes, its byte count 6 (its write
    // quantity 3 beside it), 6 bytes, CRC.
    const QByteArray readWriteRtu = QByteArray::fromHex("0117000000020010000306000100020003") + "cc";
    const struct {
        const char* dialect;
        QByteArray stream;
        qsizetype whole;
    } cases[] = {
        {"bang", "A\rB\r", 2},
        {"bang", "AB", 0},
        {"lines", "MEAS?\r\nX", 7},
        {"raw", "abc", 3},
        {"modbus-udp", mbap + mbap.first(3), mbap.size()},
        {"modbus-udp", mbap.first(11), 0},
        {"modbus-udp", mbap.first(4), 0},
        {"modbus-udp", QByteArray::fromHex("000100010006") + mbap.sliced(6), -1},
        {"modbus-udp", QByteArray::fromHex("000100000001") + mbap.sliced(6), -1},
        {"modbus-udp", QByteArray::fromHex("000100000100") + mbap.sliced(6), -1},
        {"modbus-rtu", readRtu + readRtu.first(1), readRtu.size()},
        {"modbus-rtu", readRtu.first(7), 0},
        {"modbus-rtu", writeRtu + readRtu, writeRtu.size()},
        {"modbus-rtu", writeRtu.first(6), 0},
        {"modbus-rtu", readWriteRtu + readRtu, readWriteRtu.size()},
        {"modbus-rtu", readWriteRtu.first(16), 0},
        {"modbus-rtu", QByteArray::fromHex("0164AABB"), 4},
    };
    for (const auto& [dialect, stream, whole] : cases) {
        EXPECT_EQ(DialectNamed(dialect).commandInStream(stream, Preset(dialect)), whole)
            << dialect << " " << stream.toHex().toStdString();
    }
}

// Feeds `stream` as reads cut where the bits of `cuts` say (bit i set: a read
// ends after byte i; with `silentCuts`, the line also falls silent there)
// and returns what the controller receives.
Datagrams AnswersForSplit(const Framing& framing, const QByteArray& stream, unsigned cuts, bool silentCuts)
{
    FakeBridge bridge;
    bridge.Frame(framing);
    bridge.Receive("Q\n", PeerAt("127.0.0.1", 5000));
    qsizetype start = 0;
    for (qsizetype i = 0; i < stream.size(); ++i) {
        if (i + 1 == stream.size() || (cuts >> i) & 1U) {
            bridge.DeviceSends(stream.mid(start, i + 1 - start));
            if (silentCuts)
                bridge.Silence();
            start = i + 1;
        }
    }
    bridge.Silence();
    Datagrams data;
    for (const SentDatagram& sent : bridge.endpoint.sent)
        data.push_back(sent.data);
    return data;
}

struct StreamCase : NamedRow {
    Framing framing;
    QByteArray stream;
    Datagrams expected;
};

class FramedAnswers : public ::testing::TestWithParam<StreamCase> {};

// However the line cuts the bytes into reads, the same answers go out; a
// gap between reads only counts where the framing asks for one.
TEST_P(FramedAnswers, EverySplitIntoReadsSendsTheSameAnswers)
{
    const QByteArray& stream = GetParam().stream;
    ASSERT_LE(stream.size(), 14);
    const unsigned splits = 1U << (stream.size() - 1);
    for (unsigned cuts = 0; cuts < splits; ++cuts) {
        ASSERT_EQ(AnswersForSplit(GetParam().framing, stream, cuts, false), GetParam().expected)
            << "read boundaries mask " << cuts;
    }
}

const Framing kLines = Preset("lines");
const Framing kCrLfEnd = With(Preset("lines"), [](Framing& f) { f.answerEnd = "\r\n"; });
const Framing kStartAndEnd = With(Preset("lines"), [](Framing& f) {
    f.answerStart = "<<";
    f.answerEnd = ">";
    f.answerSuffix = "\n";
});
const Framing kRaw = Preset("raw");
const Framing kBangAnswersAsLines = With(Preset("bang"), [](Framing& f) { f.answerEnd = "\n"; });

INSTANTIATE_TEST_SUITE_P(
    Streams, FramedAnswers,
    ::testing::Values(StreamCase {{"LinesKeepCrLfWhole"}, kLines, "12.5\r\n", {"12.5\r\n"}},
                      StreamCase {{"LinesBackToBack"}, kLines, "A\nB\r\n", {"A\n", "B\r\n"}},
                      StreamCase {{"LinesUnfinished"}, kLines, "12.5\r", {}},
                      StreamCase {{"LinesEmptyLine"}, kLines, "\n\n", {"\n", "\n"}},
                      StreamCase {{"TwoByteEndSplitAnywhere"}, kCrLfEnd, "S 1\rX\r\n", {"S 1\rX\r\n"}},
                      StreamCase {{"TwoByteStartDropsNoise"}, kStartAndEnd, "ju<<nk<<OK>", {"<<OK>\n"}},
                      StreamCase {{"RawWholeReadsMakeOneAnswerWithoutSilence"},
                                  kRaw,
                                  QByteArray("\x01\x03\x02\0\x05", 5),
                                  {QByteArray("\x01\x03\x02\0\x05", 5)}},
                      StreamCase {{"BangWithAnotherEnd"}, kBangAnswersAsLines, "x!OK\r\n", {"!OK\r\n\r"}}),
    kRowName);

// A silence ends a raw answer; reads with no silence between them are one
// answer however they are cut, and each silence that follows bytes is an
// answer's end.
TEST(FramedAnswersSilence, ASilenceBetweenAnswersEndsThemAndNoneInsideOne)
{
    const QByteArray stream("ABCD");
    for (unsigned cuts = 0; cuts < 8; ++cuts) {
        Datagrams expected;
        qsizetype start = 0;
        for (qsizetype i = 0; i < stream.size(); ++i) {
            if (i + 1 == stream.size() || (cuts >> i) & 1U) {
                expected.push_back(stream.mid(start, i + 1 - start));
                start = i + 1;
            }
        }
        EXPECT_EQ(AnswersForSplit(kRaw, stream, cuts, true), expected) << "silences after mask " << cuts;
        EXPECT_EQ(AnswersForSplit(kRaw, stream, cuts, false), Datagrams {stream}) << "reads after mask " << cuts;
    }
}

// A gap also ends an answer that has an end of its own, when asked for.
TEST(FramedAnswersSilence, AGapEndsALineThatNeverGetsItsEnd)
{
    const Framing linesWithGap = With(kLines, [](Framing& f) { f.answerGap = 5ms; });
    EXPECT_EQ(AnswersForSplit(linesWithGap, "12.5\r", 0, true), Datagrams {"12.5\r"});
    EXPECT_EQ(AnswersForSplit(kLines, "12.5\r", 0, true), Datagrams {}) << "lines alone have no gap";
}

TEST(FramedAnswersLimits, AnOverLongLineIsReportedAndSkippedToItsEnd)
{
    FakeBridge bridge;
    bridge.Frame(kLines);
    bridge.Receive("Q\n", PeerAt("127.0.0.1", 5000));
    const QByteArray fits(kMaxDatagramBytes - 1, 'x');
    bridge.DeviceSends(fits + "\n");
    ASSERT_EQ(bridge.endpoint.sent.size(), 1U);
    EXPECT_EQ(bridge.endpoint.sent[0].data.size(), kMaxDatagramBytes);

    bridge.DeviceSends(fits);
    bridge.DeviceSends("yy");
    EXPECT_EQ(bridge.events.failures, QStringList {QStringLiteral("Answer longer than 65506 bytes discarded")});
    bridge.DeviceSends("rest\n");
    bridge.DeviceSends("NEXT\n");
    ASSERT_EQ(bridge.endpoint.sent.size(), 2U) << "the tail of a discarded answer was sent";
    EXPECT_EQ(bridge.endpoint.sent[1].data, QByteArray("NEXT\n"));
}

// An end of two bytes that straddles the limit still ends the skipped
// answer: the next answer is the device's next, not lost with it.
TEST(FramedAnswersLimits, AnEndAcrossTheLimitEndsTheSkipAndTheNextAnswerGoes)
{
    FakeBridge bridge;
    bridge.Frame(kCrLfEnd);
    bridge.Receive("Q\n", PeerAt("127.0.0.1", 5000));
    const QByteArray justTooLong(kMaxDatagramBytes - 1, 'x');
    bridge.DeviceSends(justTooLong + "\r\n");
    bridge.DeviceSends("NEXT\r\n");
    EXPECT_EQ(bridge.events.failures, QStringList {QStringLiteral("Answer longer than 65505 bytes discarded")});
    ASSERT_EQ(bridge.endpoint.sent.size(), 1U) << "the answer after an over-long one was lost";
    EXPECT_EQ(bridge.endpoint.sent[0].data, QByteArray("NEXT\r\n"));
}

// Raw answers end in silence alone: the silence after an over-long one
// ends its skip too, and the next answer goes.
TEST(FramedAnswersLimits, TheSilenceAfterAnOverLongRawAnswerEndsItsSkip)
{
    FakeBridge bridge;
    bridge.Frame(kRaw);
    bridge.Receive("Q", PeerAt("127.0.0.1", 5000));
    bridge.DeviceSends(QByteArray(kMaxDatagramBytes, 'x'));
    bridge.DeviceSends("yy");
    bridge.Silence();
    EXPECT_EQ(bridge.events.failures.size(), 1) << bridge.events.failures.join(u'\n').toStdString();
    EXPECT_TRUE(bridge.endpoint.sent.empty()) << "a part of the discarded answer was sent";
    for (const QByteArray next : {"NEXT", "AND NEXT"}) {
        bridge.DeviceSends(next);
        bridge.Silence();
    }
    ASSERT_EQ(bridge.endpoint.sent.size(), 2U) << "the answers after an over-long one were lost";
    EXPECT_EQ(bridge.endpoint.sent[0].data, QByteArray("NEXT"));
    EXPECT_EQ(bridge.endpoint.sent[1].data, QByteArray("AND NEXT"));
}

TEST(FramedAnswersFailures, AnAnswerWithNoRequestHasNowhereToGo)
{
    FakeBridge bridge;
    bridge.Frame(kRaw);
    bridge.DeviceSends("HELLO");
    bridge.Silence();
    EXPECT_EQ(bridge.events.failures, QStringList {QStringLiteral("Null Remote Address")});
    EXPECT_EQ(bridge.events.nowhereToGo, Datagrams {"HELLO"});
}

TEST(SilentInterval, IsThreeAndAHalfCharactersAndAtLeast1750Microseconds)
{
    EXPECT_EQ(SilentInterval(9600, 10), 3646us);
    EXPECT_EQ(SilentInterval(19200, 11), 2005us);
    EXPECT_EQ(SilentInterval(115200, 10), 1750us);
}

}  // namespace
}  // namespace quillon::test

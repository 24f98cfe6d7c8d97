/*
 * Checks Modbus framing first on its own, through the CRC and answer-length functions, and then in
 * whole exchanges over a bridge with fake ports. In an exchange Receive brings a controller's
 * datagram, DeviceSends feeds bytes from the line, and Silence and TimeOut are called by hand
 * where a test needs them. The outcome is read from what the fakes recorded: bytes written to the
 * serial side, datagrams sent, failures told and whether the timer runs. A request has to come
 * before its answer, because the answer goes to whoever is waiting at that moment.
 */
#include "forwarding/modbus_rtu.h"
#include "tests/forwarding/fake_ports.h"
#include "tests/support/named_row.h"

#include <gtest/gtest.h>

#include <vector>

namespace quillon::test {
namespace {

// QByteArray::fromHex skips characters that are not hex digits, so a space inside a literal only
// groups the bytes.
QByteArray Hex(const char* hex)
{
    return QByteArray::fromHex(hex);
}

TEST(ModbusCrc, MatchesTheStandardsExample)
{
    // The CRC goes on the wire low byte first: c5 cd stands for the value 0xCDC5.
    EXPECT_EQ(modbus::WithCrc(Hex("01030000000a")), Hex("01030000000ac5cd"));
    EXPECT_TRUE(modbus::CrcMatches(Hex("01030000000ac5cd")));
    EXPECT_FALSE(modbus::CrcMatches(Hex("01030000000ac5ce")));
    // Two bytes would be all CRC with no address or function code before them, so this has to be
    // false, not a check of an empty frame.
    EXPECT_FALSE(modbus::CrcMatches(Hex("01c5")));
}

struct LengthCase : NamedRow {
    QByteArray answer;  // without its CRC
    QByteArray request;  // with its CRC
};

class AnswerLength : public ::testing::TestWithParam<LengthCase> {};

// Every function code the standard defines answers with a length the
// assembly can tell from its first bytes (or, for diagnostics, from the
// request); it is unknown until those bytes are there.
TEST_P(AnswerLength, IsKnownFromTheFirstBytesOfEveryPublicFunctionCode)
{
    // AnswerLength counts the two CRC bytes, so the frame is completed with them before its size
    // is compared.
    const QByteArray frame = modbus::WithCrc(GetParam().answer);
    // Becomes true at the first prefix that gives a length and stays so. From then on each longer
    // prefix must give a length too.
    bool known = false;
    // Starts at 0 to cover the empty prefix and includes the whole frame, so the length has to be
    // known at the latest when the last byte is there.
    for (qsizetype have = 0; have <= frame.size(); ++have) {
        const std::optional<qsizetype> length = modbus::AnswerLength(frame.first(have), GetParam().request);
        if (length) {
            // For ReadCoils01 the third byte counts 3 data bytes: 3 bytes up to the count, 3 of
            // data and 2 of CRC make 8.
            EXPECT_EQ(*length, frame.size()) << "with " << have << " bytes";
            known = true;
        } else {
            EXPECT_FALSE(known) << "known with fewer bytes than " << have;
        }
    }
    // Without this, a function that never knew a length would pass the loop.
    EXPECT_TRUE(known);
}

// The rows differ in where the length comes from. ReadFifoQueue18 has a two-byte count, 0006, so 4
// + 6 + 2 = 12 bytes; Exception has the high bit set in its function code (0x83 for 0x03) and is 5
// bytes with its CRC. Only DiagnosticsEcho08 passes a request, which its length is taken from.
INSTANTIATE_TEST_SUITE_P(
    FunctionCodes, AnswerLength,
    ::testing::Values(LengthCase {{"ReadCoils01"}, Hex("010103cd6b05"), {}},
                      LengthCase {{"ReadDiscreteInputs02"}, Hex("010203acdb35"), {}},
                      LengthCase {{"ReadHoldingRegisters03"}, Hex("010306022b00000064"), {}},
                      LengthCase {{"ReadInputRegisters04"}, Hex("0104020000a"), {}},
                      LengthCase {{"WriteSingleCoil05"}, Hex("010500acff00"), {}},
                      LengthCase {{"WriteSingleRegister06"}, Hex("010600010003"), {}},
                      LengthCase {{"ReadExceptionStatus07"}, Hex("01076d"), {}},
                      LengthCase {{"DiagnosticsEcho08"}, Hex("01080000a537"), modbus::WithCrc(Hex("01080000a537"))},
                      LengthCase {{"GetCommEventCounter0B"}, Hex("010b00000108"), {}},
                      LengthCase {{"GetCommEventLog0C"}, Hex("010c080000010801210020"), {}},
                      LengthCase {{"WriteMultipleCoils0F"}, Hex("010f0013000a"), {}},
                      LengthCase {{"WriteMultipleRegisters10"}, Hex("011000010002"), {}},
                      LengthCase {{"ReportServerId11"}, Hex("011103aaff01"), {}},
                      LengthCase {{"ReadFileRecord14"}, Hex("01140c05060dfe0020050633cd0040"), {}},
                      LengthCase {{"WriteFileRecord15"}, Hex("01150d06000400070003 06af04be100d"), {}},
                      LengthCase {{"MaskWriteRegister16"}, Hex("0116000400f20025"), {}},
                      LengthCase {{"ReadWriteMultipleRegisters17"}, Hex("01170c00fe0acd00010003000d00ff"), {}},
                      LengthCase {{"ReadFifoQueue18"}, Hex("011800060002 01b8 1284"), {}},
                      LengthCase {{"Exception"}, Hex("018302"), {}}),
    kRowName);

TEST(AnswerLengthUnknown, AFunctionCodeWithoutALengthEndsInSilence)
{
    // No byte count follows these codes, so nullopt is the right result even with the code
    // present; the bridge then has to find the end by silence.
    EXPECT_FALSE(modbus::AnswerLength(Hex("012b0e01"), {}).has_value()) << "encapsulated interface";
    EXPECT_FALSE(modbus::AnswerLength(Hex("0141"), {}).has_value()) << "a user-defined code";
}

// The forwarding as a Modbus RTU bridge runs it: one request at a time.
struct RtuBridge : FakeBridge {
    // One request is on the line at a time and later ones queue, which is what lets an answer
    // without any id be matched to its asker.
    RtuBridge()
    {
        Speak("modbus-rtu");
        OneAtATime(1000);
    }
    // Keeps the order of sending but drops the receivers; tests that care who got an answer look
    // at endpoint.sent itself.
    std::vector<QByteArray> Sent() const
    {
        std::vector<QByteArray> data;
        for (const SentDatagram& sent : endpoint.sent)
            data.push_back(sent.data);
        return data;
    }
};

TEST(RtuAnswers, AFrameGoesAsSoonAsItIsWholeHoweverTheLineCutsIt)
{
    const QByteArray request = modbus::WithCrc(Hex("010300000002"));
    const QByteArray answer = modbus::WithCrc(Hex("010304000a0014"));
    // The answer has 9 bytes, so the cuts run from 1 to 8 and neither piece is ever empty.
    for (qsizetype cut = 1; cut < answer.size(); ++cut) {
        // A new bridge for each cut keeps bytes and datagrams of one round out of the next.
        RtuBridge bridge;
        bridge.Receive(request);
        EXPECT_EQ(bridge.serial.written, request);
        bridge.DeviceSends(answer.first(cut));
        // Holds even at cut 8, where only the last CRC byte is missing.
        EXPECT_TRUE(bridge.endpoint.sent.empty()) << "sent after " << cut << " bytes";
        bridge.DeviceSends(answer.sliced(cut));
        // Silence is not called before this, so it is the known length alone that releases the
        // frame.
        EXPECT_EQ(bridge.Sent(), std::vector<QByteArray> {answer}) << "cut after " << cut;
        EXPECT_FALSE(bridge.timer.running) << "the answered request still waits";
    }
}

TEST(RtuAnswers, AWrongCrcIsDroppedAndToldAndTheRequestStillWaits)
{
    RtuBridge bridge;
    bridge.Receive(modbus::WithCrc(Hex("010300000001")));
    QByteArray garbled = modbus::WithCrc(Hex("0103020007"));
    // Changes a data byte and leaves the byte count at 2. The frame still ends after 7 bytes, and
    // only the CRC can give it away.
    garbled[3] = 0x08;
    bridge.DeviceSends(garbled);
    EXPECT_TRUE(bridge.endpoint.sent.empty());
    EXPECT_EQ(bridge.events.failures,
              QStringList {QStringLiteral("Modbus answer with a wrong CRC discarded (7 bytes)")});
    EXPECT_TRUE(bridge.timer.running);
    const QByteArray good = modbus::WithCrc(Hex("0103020007"));
    // Would not come out whole if any byte of the garbled frame were still held.
    bridge.DeviceSends(good);
    EXPECT_EQ(bridge.Sent(), std::vector<QByteArray> {good});
}

TEST(RtuAnswers, AnAnswerOfUnknownLengthEndsInSilence)
{
    RtuBridge bridge;
    bridge.Receive(modbus::WithCrc(Hex("012b0e0100")));
    const QByteArray answer = modbus::WithCrc(Hex("012b0e01010000010003515549"));
    bridge.DeviceSends(answer.first(5));
    bridge.DeviceSends(answer.sliced(5));
    // All bytes are there and the CRC is right, yet nothing may go: without a length, more could
    // still follow.
    EXPECT_TRUE(bridge.endpoint.sent.empty());
    bridge.Silence();
    EXPECT_EQ(bridge.Sent(), std::vector<QByteArray> {answer});
}

// A slow line may pause inside a frame for longer than the silent
// interval: a frame whose length is known waits for its rest; one never
// completed goes with the answer timeout, and the next request's answer is
// whole.
TEST(RtuAnswers, APauseInsideAFrameOfKnownLengthDoesNotEndIt)
{
    RtuBridge bridge;
    bridge.Receive(modbus::WithCrc(Hex("010300000001")));
    const QByteArray answer = modbus::WithCrc(Hex("0103020007"));
    // Three bytes reach the byte count, 2, which fixes the length at 7; the silence after them
    // must not end the frame.
    bridge.DeviceSends(answer.first(3));
    bridge.Silence();
    bridge.DeviceSends(answer.sliced(3));
    EXPECT_EQ(bridge.Sent(), std::vector<QByteArray> {answer});

    bridge.Receive(modbus::WithCrc(Hex("010300000001")));
    bridge.DeviceSends(answer.first(4));
    bridge.Silence();
    // Silence left the 4 bytes waiting; the answer timeout is what discards them and frees the
    // line for the next request.
    bridge.TimeOut();
    EXPECT_TRUE(bridge.events.failures.contains(QStringLiteral("Incomplete Modbus answer discarded (4 bytes)")))
        << bridge.events.failures.join(u'\n').toStdString();
    bridge.Receive(modbus::WithCrc(Hex("010300000001")));
    bridge.DeviceSends(answer);
    // Three requests but two answers: the second request's was never completed.
    EXPECT_EQ(bridge.Sent(), (std::vector<QByteArray> {answer, answer}));
}

TEST(RtuAnswers, ABroadcastIsWrittenAndTheNextRequestGoesWithoutWaiting)
{
    RtuBridge bridge;
    // Address 0 is the Modbus broadcast, which no device answers, so waiting for one would only
    // hold up the queue.
    const QByteArray broadcast = modbus::WithCrc(Hex("000600010003"));
    const QByteArray next = modbus::WithCrc(Hex("010300000001"));
    bridge.Receive(broadcast, PeerAt("127.0.0.2", 5000));
    bridge.Receive(next, PeerAt("127.0.0.3", 5000));
    EXPECT_EQ(bridge.serial.written, broadcast + next);
    EXPECT_TRUE(bridge.timer.running) << "the second request waits for its answer";
    bridge.DeviceSends(modbus::WithCrc(Hex("0103020007")));
    ASSERT_EQ(bridge.endpoint.sent.size(), 1U);
    // The answer belongs to the second request; had the broadcast been left waiting, it would have
    // gone to 127.0.0.2.
    EXPECT_EQ(bridge.endpoint.sent[0].to, PeerAt("127.0.0.3", 5000));
}

// The forwarding as a Modbus/UDP gateway runs it.
struct GatewayBridge : RtuBridge {
    // RtuBridge's constructor runs first, so this Speak is the later one and decides the protocol,
    // while requests still go one at a time.
    GatewayBridge() { Speak("modbus-udp"); }
};

struct HeaderCase : NamedRow {
    QByteArray datagram;
    QString why;
};

class GatewayHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(GatewayHeader, ThatIsNotModbusUdpIsRefusedAndNothingIsWritten)
{
    GatewayBridge bridge;
    bridge.Receive(GetParam().datagram, PeerAt("127.0.0.2", 5000));
    EXPECT_TRUE(bridge.serial.written.isEmpty());
    // Has to stop the test on a mismatch, since front() on an empty list is undefined.
    ASSERT_EQ(bridge.events.failures.size(), 1);
    EXPECT_EQ(bridge.events.failures.front(),
              QStringLiteral("Modbus/UDP request from 127.0.0.2:5000 refused, nothing written: ") + GetParam().why);
}

// A header is transaction id, protocol id and length, two bytes each, then the unit id, which the
// length already counts. In NoFunctionCode the length of 1 agrees with the one byte that came, so
// only the minimum size can refuse it.
INSTANTIATE_TEST_SUITE_P(
    Headers, GatewayHeader,
    ::testing::Values(
        HeaderCase {{"ProtocolIdNotZero"}, Hex("000100010006010300000001"), "its protocol id is 1, not 0"},
        HeaderCase {{"LengthTooLong"},
                    Hex("000100000007010300000001"),
                    "its header counts 7 bytes after the length, and 6 came"},
        HeaderCase {{"LengthTooShort"},
                    Hex("000100000005010300000001"),
                    "its header counts 5 bytes after the length, and 6 came"},
        HeaderCase {{"NoFunctionCode"}, Hex("00010000000101"), "7 bytes are too few for a header and a function code"}),
    kRowName);

// Each master gets the answer to its own request, with its own transaction
// id; the line carries RTU frames.
TEST(Gateway, AnswersGoBackWithTheirTransactionIdToTheirAsker)
{
    GatewayBridge bridge;
    bridge.Receive(Hex("1234000000060103000a0001"), PeerAt("127.0.0.2", 5000));
    bridge.Receive(Hex("abcd00000006010600010003"), PeerAt("127.0.0.3", 6000));
    // The six bytes before the unit id are gone and a CRC is added; the second request stays
    // queued until the first is answered.
    EXPECT_EQ(bridge.serial.written, modbus::WithCrc(Hex("0103000a0001"))) << "the second waits its turn";
    bridge.DeviceSends(modbus::WithCrc(Hex("0103020007")));
    EXPECT_EQ(bridge.serial.written, modbus::WithCrc(Hex("0103000a0001")) + modbus::WithCrc(Hex("010600010003")));
    bridge.DeviceSends(modbus::WithCrc(Hex("010600010003")));
    ASSERT_EQ(bridge.endpoint.sent.size(), 2U);
    // The length is worked out anew for the answer: 01 03 02 00 07 is 5 bytes, the CRC not being
    // carried over UDP.
    EXPECT_EQ(bridge.endpoint.sent[0], (SentDatagram {PeerAt("127.0.0.2", 5000), Hex("12340000000501030200 07")}));
    EXPECT_EQ(bridge.endpoint.sent[1], (SentDatagram {PeerAt("127.0.0.3", 6000), Hex("abcd00000006010600010003")}));
}

TEST(Gateway, NoAnswerInTimeIsExceptionElevenToTheAsker)
{
    GatewayBridge bridge;
    bridge.Receive(Hex("0042000000060203000a0001"), PeerAt("127.0.0.2", 5000));
    ASSERT_TRUE(bridge.timer.running);
    bridge.TimeOut();
    ASSERT_EQ(bridge.endpoint.sent.size(), 1U);
    // The function code comes back with its high bit set, 0x03 as 0x83, followed by 0x0b, which is
    // 11; with the unit id that makes the length 3.
    EXPECT_EQ(bridge.endpoint.sent[0], (SentDatagram {PeerAt("127.0.0.2", 5000), Hex("004200000003028 30b")}));
}

TEST(Gateway, ABroadcastIsWrittenAndNeitherAnsweredNorTimedOut)
{
    GatewayBridge bridge;
    bridge.Receive(Hex("0001000000060006000a0001"), PeerAt("127.0.0.2", 5000));
    EXPECT_EQ(bridge.serial.written, modbus::WithCrc(Hex("0006000a0001")));
    // With no timer running, no exception 11 can follow later for a request that nobody answers.
    EXPECT_FALSE(bridge.timer.running);
    EXPECT_TRUE(bridge.endpoint.sent.empty());
}

}  // namespace
}  // namespace quillon::test

#include "forwarding/command_text.h"
#include "tests/forwarding/fake_ports.h"
#include "tests/support/named_row.h"

#include <gtest/gtest.h>

namespace quillon::test {
namespace {

struct CutCase : NamedRow {
    QByteArray datagram;
    QByteArray toDevice;
};

class CommandCut : public ::testing::TestWithParam<CutCase> {};

TEST_P(CommandCut, DeviceGetsTextThroughFirstCarriageReturnAndTheEventsSayWhat)
{
    FakeBridge bridge;
    bridge.Receive(GetParam().datagram);
    EXPECT_EQ(bridge.serial.written, GetParam().toDevice);
    EXPECT_EQ(bridge.events.commands, GetParam().toDevice);
    EXPECT_EQ(bridge.events.lastDatagram, GetParam().datagram);
    EXPECT_EQ(CommandText(bridge.events.lastDatagram), GetParam().toDevice);
}

QByteArray Long2048WithCrAtEnd()
{
    QByteArray bytes(2047, 'x');
    return bytes + '\r';
}

INSTANTIATE_TEST_SUITE_P(Datagrams, CommandCut, ::testing::Values(
    CutCase {{"TwoCommands"}, "ABC\rDEF\r", "ABC\r"},
    CutCase {{"NoCarriageReturn"}, "PING", ""},
    CutCase {{"CrLf"}, "ON\r\n", "ON\r"},
    CutCase {{"LfBeforeCr"}, "A\nB\r", "A\nB\r"},
    CutCase {{"ZeroByteBeforeCr"}, QByteArray("AB\0C\r", 5), ""},
    CutCase {{"ZeroByteAfterCr"}, QByteArray("AB\r\0C", 5), "AB\r"},
    CutCase {{"Empty"}, "", ""},
    CutCase {{"LoneCr"}, "\r", "\r"},
    CutCase {{"BinaryBeforeCr"}, QByteArray("\xff\x01!\r", 4), QByteArray("\xff\x01!\r", 4)},
    CutCase {{"Full2048"}, Long2048WithCrAtEnd(), Long2048WithCrAtEnd()}),
    kRowName);

TEST(CommandForwarding, EachAnswerGoesToTheControllerThatSentTheLatestCommand)
{
    FakeBridge bridge;
    const std::vector<Peer> senders = {
        PeerAt("10.0.0.5", 5000), PeerAt("10.0.0.5", 5000), PeerAt("10.0.0.9", 6000), PeerAt("10.0.0.5", 5001)};
    for (const Peer& sender : senders) {
        bridge.Receive("Q\r", sender);
        bridge.DeviceSends("!R\r");
        ASSERT_FALSE(bridge.endpoint.sent.empty());
        EXPECT_EQ(bridge.endpoint.sent.back(), (SentDatagram {sender, "!R\r\r"}));
    }
    EXPECT_EQ(bridge.endpoint.sent.size(), senders.size());
    EXPECT_EQ(bridge.events.senders, senders);
}

TEST(CommandForwarding, DatagramWithoutCommandStillMovesTheDestination)
{
    FakeBridge bridge;
    bridge.Receive("Q\r", PeerAt("10.0.0.5", 5000));
    bridge.Receive("PING", PeerAt("10.0.0.7", 4000));
    bridge.DeviceSends("!OK\r");
    EXPECT_EQ(bridge.serial.written, "Q\r");
    ASSERT_EQ(bridge.endpoint.sent.size(), 1U);
    EXPECT_EQ(bridge.endpoint.sent[0].to, PeerAt("10.0.0.7", 4000));
}

TEST(CommandForwarding, ClosedPortFailsEvenForAnEmptyCommandAfterTheDestinationMoved)
{
    FakeBridge bridge;
    bridge.serial.open = false;
    for (const QByteArray& datagram : {QByteArray("ON\r"), QByteArray("PING")}) {
        try {
            bridge.Receive(datagram, PeerAt("10.0.0.8", 4100));
            ADD_FAILURE() << "no failure for " << datagram.toStdString();
        } catch (const EComPort& failure) {
            EXPECT_EQ(failure.Message(), QStringLiteral("Port Not Open"));
        }
        EXPECT_EQ(bridge.events.lastDatagram, datagram) << "the window would not show the failed command";
    }
    EXPECT_TRUE(bridge.events.commands.isEmpty()) << "a command that never reached the line was reported written";
    bridge.DeviceSends("!LATE\r");
    ASSERT_EQ(bridge.endpoint.sent.size(), 1U);
    EXPECT_EQ(bridge.endpoint.sent[0].to, PeerAt("10.0.0.8", 4100));
}

}  // namespace
}  // namespace quillon::test

#include "forwarding/command_text.h"
#include "tests/forwarding/fake_ports.h"

#include <gtest/gtest.h>

namespace quillon::test {
namespace {

struct CutCase {
    const char* name;
    QByteArray datagram;
    QByteArray toDevice;
};

void PrintTo(const CutCase& row, std::ostream* out)
{
    *out << row.name;
}

class CommandCut : public ::testing::TestWithParam<CutCase> {};

TEST_P(CommandCut, DeviceGetsTextThroughFirstCarriageReturnAndLabelShowsIt)
{
    FakeBridge bridge;
    bridge.Receive(GetParam().datagram);
    EXPECT_EQ(bridge.serial.written, GetParam().toDevice);
    EXPECT_EQ(bridge.view.command, GetParam().toDevice);
}

QByteArray Long2048WithCrAtEnd()
{
    QByteArray bytes(2047, 'x');
    return bytes + '\r';
}

INSTANTIATE_TEST_SUITE_P(Datagrams, CommandCut, ::testing::Values(
    CutCase {"TwoCommands", "ABC\rDEF\r", "ABC\r"},
    CutCase {"NoCarriageReturn", "PING", ""},
    CutCase {"CrLf", "ON\r\n", "ON\r"},
    CutCase {"LfBeforeCr", "A\nB\r", "A\nB\r"},
    CutCase {"ZeroByteBeforeCr", QByteArray("AB\0C\r", 5), ""},
    CutCase {"ZeroByteAfterCr", QByteArray("AB\r\0C", 5), "AB\r"},
    CutCase {"Empty", "", ""},
    CutCase {"LoneCr", "\r", "\r"},
    CutCase {"BinaryBeforeCr", QByteArray("\xff\x01!\r", 4), QByteArray("\xff\x01!\r", 4)},
    CutCase {"Full2048", Long2048WithCrAtEnd(), Long2048WithCrAtEnd()}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(CommandForwarding, EachAnswerGoesToTheControllerThatSentTheLatestCommand)
{
    FakeBridge bridge;
    struct Step {
        QString host;
        int port;
    };
    const std::vector<Step> senders = {
        {"10.0.0.5", 5000}, {"10.0.0.5", 5000}, {"10.0.0.9", 6000}, {"10.0.0.5", 5001}};
    for (const Step& sender : senders) {
        bridge.Receive("Q\r", sender.host, sender.port);
        bridge.DeviceSends("!R\r");
        ASSERT_FALSE(bridge.endpoint.sent.empty());
        EXPECT_EQ(bridge.endpoint.sent.back(), (SentDatagram {sender.host, sender.port, "!R\r\r"}));
        EXPECT_EQ(bridge.forwarding.State().PeerHost, sender.host);
        EXPECT_EQ(bridge.forwarding.State().PeerPort, sender.port);
    }
    EXPECT_EQ(bridge.endpoint.sent.size(), senders.size());
}

TEST(CommandForwarding, DatagramWithoutCommandStillMovesTheDestination)
{
    FakeBridge bridge;
    bridge.Receive("PING", "10.0.0.7", 4000);
    EXPECT_TRUE(bridge.serial.written.isEmpty());
    EXPECT_EQ(bridge.endpoint.host, QStringLiteral("10.0.0.7"));
    EXPECT_EQ(bridge.endpoint.port, 4000);
}

TEST(CommandForwarding, ClosedPortFailsEvenForAnEmptyCommandAfterTheDestinationMoved)
{
    FakeBridge bridge;
    bridge.serial.open = false;
    for (const QByteArray& datagram : {QByteArray("ON\r"), QByteArray("PING")}) {
        try {
            bridge.Receive(datagram, "10.0.0.8", 4100);
            ADD_FAILURE() << "no failure for " << datagram.toStdString();
        } catch (const EComPort& failure) {
            EXPECT_EQ(failure.Message(), QStringLiteral("Port Not Open"));
        }
        EXPECT_EQ(bridge.endpoint.host, QStringLiteral("10.0.0.8"));
        EXPECT_EQ(bridge.view.command, CommandText(datagram).toByteArray());
    }
}

}  // namespace
}  // namespace quillon::test

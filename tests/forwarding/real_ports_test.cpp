/*
 * Runs the forwarding over a real serial link to a simulated device and a real UDP socket on
 * loopback. A client's datagram raises the UDP handler, which passes the command to the serial
 * port; the device's bytes raise the serial handler, and the answer returns to the client as a
 * datagram. RealBridge makes these connections but leaves the serial port closed, so a test that
 * expects answers has to open it first.
 */
#include "forwarding/forwarding.h"
#include "platform/com_port.h"
#include "platform/nm_udp.h"
#include "tests/support/device_simulator.h"
#include "tests/support/failure_recorder.h"
#include "tests/support/udp_client.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

namespace quillon::test {
namespace {

// Keeps only the latest command and answer, each one replacing the last.
class RecordingView : public ForwardingView {
public:
    QByteArray command;
    QByteArray answer;
    void ShowCommand(const QByteArray& text) override { command = text; }
    void ShowAnswer(const QByteArray& text) override { answer = text; }
};

// The forwarding handlers on a real serial link and UDP endpoint, listening
// on a free loopback port.
struct RealBridge {
    FailureRecorder failures;
    TComPort comPort;
    TNMUDP udp;
    RecordingView view;
    // Declared after the ports and the view because it is built from them; members are destroyed
    // in reverse order, so it also goes before they do.
    Forwarding forwarding {comPort, udp, view};

    explicit RealBridge(const QString& portPath)
    {
        // The handlers capture this, so a RealBridge must stay where it was built and not be
        // copied or moved.
        udp.OnDataReceived = [this](int NumberBytes, const QString& FromIP, int Port) {
            forwarding.NMUDP1DataReceived(NumberBytes, FromIP, Port);
        };
        comPort.OnRxChar = [this](int Count) { forwarding.ComPort1RxChar(Count); };
        // Port 0 lets the system pick a free port, which is why Port() asks for the bound one.
        udp.SetLocalPort(0);
        TComPortSettings settings;
        settings.Port = portPath;
        comPort.SetSettings(settings);
    }
    quint16 Port() const { return quint16(udp.BoundPort()); }
};

class RoadOfOneRequest : public ::testing::TestWithParam<const char*> {};

TEST_P(RoadOfOneRequest, CommandReachesTheDeviceAndItsAnswerComesBackAsOneDatagram)
{
    DeviceSimulator device({QStringLiteral("--mode"), QString::fromLatin1(GetParam()),
                            QStringLiteral("--reply"), QStringLiteral("OK")});
    RealBridge bridge(device.Path());
    bridge.comPort.Open();
    UdpClient controller;

    for (int round = 0; round < 3; ++round) {
        // Only the part up to the carriage return is a command; "trailing" must neither reach the
        // device nor spill into the next round.
        controller.Send("ON\rtrailing", bridge.Port());
        EXPECT_EQ(controller.Next(), QByteArray("!OK\r\r")) << "round " << round;
    }
    // Waits a little for a late extra datagram, which the rounds above could not tell from the
    // next answer.
    EXPECT_FALSE(controller.Next(100).has_value()) << "an answer came in more than one datagram";
    EXPECT_EQ(device.Received(), QByteArray("ON\rON\rON\r"));
    EXPECT_EQ(bridge.view.command, QByteArray("ON\r"));
    EXPECT_EQ(bridge.view.answer, QByteArray("!OK\r\r"));
    EXPECT_TRUE(bridge.failures.Messages().isEmpty()) << bridge.failures.Messages().join(u'|').toStdString();
}

INSTANTIATE_TEST_SUITE_P(DeviceModes, RoadOfOneRequest, ::testing::Values("once", "bytes", "paced"));

TEST(TwoControllers, EachGetsTheAnswersToItsOwnCommands)
{
    DeviceSimulator device;  // echoes each command as its answer
    RealBridge bridge(device.Path());
    bridge.comPort.Open();
    UdpClient first;
    UdpClient second;
    for (int round = 0; round < 20; ++round) {
        for (auto [client, name] : {std::pair {&first, "first"}, std::pair {&second, "second"}}) {
            // The name and round make each command unique, as in "first0" and "second0", so an
            // answer sent to the wrong client or a round late cannot match.
            const QByteArray command = QByteArray(name) + QByteArray::number(round);
            client->Send(command + '\r', bridge.Port());
            ASSERT_EQ(client->Next(), "!" + command + "\r\r") << "round " << round;
        }
    }
    EXPECT_TRUE(first.TakeArrived().empty());
    EXPECT_TRUE(second.TakeArrived().empty());
}

TEST(ClosedPort, CommandIsReportedAsPortNotOpenAndTheBridgeKeepsListening)
{
    RealBridge bridge(QStringLiteral("/dev/quillon-no-such-port"));
    UdpClient controller;
    controller.Send("ON\r", bridge.Port());
    // Has no carriage return and is still reported, so the closed port is noticed whether or not a
    // command is complete.
    controller.Send("PING", bridge.Port());
    // Datagrams arrive asynchronously, so the test waits for both reports; the second shows that
    // the first did not stop the listening.
    ASSERT_TRUE(WaitFor([&] { return bridge.failures.Messages().size() == 2; }));
    EXPECT_EQ(bridge.failures.Messages(), QStringList(2, QStringLiteral("Port Not Open")));
    EXPECT_EQ(bridge.udp.RemotePort, controller.Port());
}

}  // namespace
}  // namespace quillon::test

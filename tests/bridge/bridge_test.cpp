/*
 * Runs a Bridge on the test's own thread between loopback network clients and a simulated serial
 * device. Most tests compare several views of the same traffic: what the client got back, what the
 * device received, and what the recorder or the bridge's totals noted. A test usually calls Listen
 * for a port, adjusts `config`, then calls Open, which applies the configuration again and opens
 * the line. Since events arrive asynchronously, tests wait for a count to be reached before they
 * look at the contents.
 */
#include "bridge/bridge.h"
#include "bridge/traffic_batches.h"
#include "platform/failures.h"
#include "tests/support/device_simulator.h"
#include "tests/support/settings.h"
#include "tests/support/traffic_recorder.h"
#include "tests/support/udp_client.h"
#include "tests/support/wait.h"

#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

namespace quillon::test {
namespace {

constexpr quint32 kLoopback = 0x7f000001;

// A bridge on this thread, listening on a free port.
class BridgeTest : public ::testing::Test {
protected:
    quint16 Listen() { return quint16(bridge.Apply(config)); }
    // The config as it then stands, on `line`.
    void Open(const LineSettings& line)
    {
        // The configuration is applied before the line is opened, so settings changed since Listen
        // take effect here. An exception from OpenLine passes through to the test.
        config.line = line;
        bridge.Apply(config);
        bridge.OpenLine();
    }

    BridgeConfig config = ConfigOn({});
    Bridge bridge;
    // Declared after `bridge`, so it is built once the bridge exists and destroyed before it.
    TrafficRecorder traffic {bridge};
};

class RoadOfOneRequest : public BridgeTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(RoadOfOneRequest, CommandReachesTheDeviceAndItsAnswerComesBackAsOneDatagram)
{
    DeviceSimulator device(
        {QStringLiteral("--mode"), QString::fromLatin1(GetParam()), QStringLiteral("--reply"), QStringLiteral("OK")});
    const quint16 port = Listen();
    Open(OnPort(device.Path()));
    UdpClient controller;

    for (int round = 0; round < 3; ++round) {
        // Only the part up to the carriage return is a command. If "trailing" were kept, it would
        // spoil the next round's command, which is why the exchange is repeated.
        controller.Send("ON\rtrailing", port);
        EXPECT_EQ(controller.Next(), QByteArray("!OK\r\r")) << "round " << round;
    }
    EXPECT_FALSE(controller.Next(100).has_value()) << "an answer came in more than one datagram";
    EXPECT_EQ(device.Received(), QByteArray("ON\rON\rON\r"));

    const Peer asker {kLoopback, controller.Port()};
    // The sizes are asserted, not just expected, because calling back() on an empty container is
    // undefined.
    ASSERT_EQ(traffic.datagrams.size(), 3U);
    // The datagram is recorded whole, whereas the command record below holds just the bytes
    // written to the device.
    EXPECT_EQ(traffic.datagrams.back(), std::pair(asker, QByteArray("ON\rtrailing")));
    EXPECT_EQ(traffic.commands, QByteArray("ON\rON\rON\r"));
    ASSERT_EQ(traffic.answers.size(), 3U);
    EXPECT_EQ(traffic.answers.back(), std::pair(asker, QByteArray("!OK\r\r")));
    EXPECT_TRUE(traffic.failures.isEmpty()) << traffic.failures.join(u'|').toStdString();
}

// Each value becomes the simulator's --mode argument, so the test above runs three times.
INSTANTIATE_TEST_SUITE_P(DeviceModes, RoadOfOneRequest, ::testing::Values("once", "bytes", "paced"));

TEST_F(BridgeTest, TwoControllersTakingTurnsEachGetTheAnswersToTheirOwnCommands)
{
    DeviceSimulator device;  // echoes each command as its answer
    const quint16 port = Listen();
    Open(OnPort(device.Path()));
    UdpClient first;
    UdpClient second;
    for (int round = 0; round < 20; ++round) {
        for (auto [client, name] : {std::pair {&first, "first"}, std::pair {&second, "second"}}) {
            // Name and round make each command unique: "first7\r" must come back as "!first7\r\r".
            // An answer sent to the wrong client, or left over from an earlier round, cannot
            // match.
            const QByteArray command = QByteArray(name) + QByteArray::number(round);
            client->Send(command + '\r', port);
            ASSERT_EQ(client->Next(), "!" + command + "\r\r") << "round " << round;
        }
    }
    // Catches duplicates and strays: each client has already taken its 20 answers.
    EXPECT_TRUE(first.TakeArrived().empty());
    EXPECT_TRUE(second.TakeArrived().empty());
}

// The console is let in whatever the allow list says, and its answers never
// leave the program; a controller that speaks next gets its own answers.
TEST_F(BridgeTest, ConsoleCommandReachesTheDeviceAndItsAnswerStaysInTheProgram)
{
    DeviceSimulator device;
    const quint16 port = Listen();
    // Set before Open, which passes it to the bridge. The list holds the controller's address and
    // not the console.
    config.rules.allowed = AllowList({*Subnet::Parse("127.0.0.1")});
    Open(OnPort(device.Path()));
    UdpClient controller;

    controller.Send("A\r", port);
    ASSERT_EQ(controller.Next(), QByteArray("!A\r\r"));
    bridge.SendFromInside("B\r", Peer::Console());
    // The recorder already holds the answer to A, so the console's answer is the second.
    ASSERT_TRUE(WaitFor([&] { return traffic.answers.size() == 2; }));
    EXPECT_EQ(traffic.answers.back(), std::pair(Peer::Console(), QByteArray("!B\r\r")));
    EXPECT_FALSE(controller.Next(200).has_value()) << "the console's answer went out over the network";
    // Checks that the console's turn did not leave later answers going to the wrong place.
    controller.Send("C\r", port);
    EXPECT_EQ(controller.Next(), QByteArray("!C\r\r"));
    EXPECT_EQ(device.Received(), QByteArray("A\rB\rC\r"));
    EXPECT_TRUE(traffic.failures.isEmpty()) << traffic.failures.join(u'|').toStdString();
}

TEST_F(BridgeTest, PortThatCannotBeOpenedIsWaitedForAndEveryDatagramFailsMeanwhile)
{
    const quint16 port = Listen();
    // The open fails, but the configuration was applied before it, so the bridge still receives
    // datagrams afterwards.
    EXPECT_THROW(Open(OnPort(QStringLiteral("/dev/quillon-no-such-port"))), SerialOpenError);
    UdpClient controller;
    controller.Send("ON\r", port);
    // There is no carriage return, so this would write nothing even on an open line; with the port
    // shut it still counts as a failure.
    controller.Send("PING", port);
    ASSERT_TRUE(WaitFor([&] { return traffic.failures.size() == 2; }));
    EXPECT_EQ(traffic.failures, QStringList(2, QStringLiteral("Port Not Open")));
    EXPECT_EQ(traffic.datagrams.size(), 2U);
    // Waiting for the port is announced as a single change of state, not once per datagram.
    ASSERT_EQ(traffic.lines.size(), 1U);
    EXPECT_EQ(traffic.lines[0].state, SerialLineState::Waiting);
    EXPECT_EQ(traffic.lines[0].reason, QStringLiteral("No such file or directory"));
}

TEST_F(BridgeTest, DeviceGoneAndBackIsToldOnceAsALostAndReopenedLine)
{
    auto device = std::make_unique<DeviceSimulator>();
    const quint16 port = Listen();
    QTemporaryDir folder;
    const QString link = folder.filePath(QStringLiteral("instrument"));
    // The link gives the line a path that stays the same while the simulator behind it changes.
    ASSERT_TRUE(QFile::link(device->Path(), link));
    config.reopenIntervalMs = 50;
    Open(OnPort(link));
    device->Unplug();
    // Has to go before the second device is linked, since QFile::link does not overwrite an
    // existing name.
    QFile::remove(link);
    ASSERT_TRUE(WaitFor([&] { return traffic.lines.size() == 2; }));

    DeviceSimulator second;
    ASSERT_TRUE(QFile::link(second.Path(), link));
    ASSERT_TRUE(WaitFor([&] { return traffic.lines.size() == 3; }));
    UdpClient controller;
    controller.Send("BACK?\r", port);
    EXPECT_EQ(controller.Next(), QByteArray("!BACK?\r\r"));

    // The bridge retries every 50 ms while the link is missing, yet the loss is reported once,
    // with the same text as the lost line's reason.
    ASSERT_EQ(traffic.failures.size(), 1);
    ASSERT_EQ(traffic.lines.size(), 3U);
    EXPECT_EQ(traffic.lines[0].state, SerialLineState::Open);
    EXPECT_EQ(traffic.lines[1].state, SerialLineState::Lost);
    EXPECT_EQ(traffic.lines[1].reason, traffic.failures.front());
    EXPECT_EQ(traffic.lines[2].state, SerialLineState::Reopened);
    EXPECT_EQ(bridge.Status().totals.reopens, 1);
}

// The bridge keeps its own totals, whoever observes: each kind of event is
// counted once, and the line's latest change is kept with its time.
TEST_F(BridgeTest, KeepsTotalsOfEachKindAndTheLinesLatestState)
{
    DeviceSimulator device;
    const quint16 port = Listen();
    config.rules.allowed = AllowList({*Subnet::Parse(QStringLiteral("127.0.0.1"))});
    // Port 0 lets the system pick a free one; TcpPort() tells which.
    config.tcp.port = 0;
    Open(OnPort(device.Path()));
    ASSERT_TRUE(bridge.Status().line.has_value());
    EXPECT_EQ(bridge.Status().line->lineState, SerialLineState::Open);
    EXPECT_EQ(bridge.Status().line->text, device.Path());

    UdpClient controller;
    for (int i = 0; i < 3; ++i) {
        controller.Send("C\r", port);
        ASSERT_TRUE(controller.Next().has_value());
    }
    // Adds to the datagrams received but not to the commands written.
    controller.Send("NO END", port);  // no carriage return: nothing to write
    // Another loopback address, outside the allow list, so both of its datagrams are refused.
    UdpClient stranger(QHostAddress(QStringLiteral("127.0.0.2")));
    stranger.Send("C\r", port);
    stranger.Send("C\r", port);
    // Commands that came another way than datagrams are counted apart.
    bridge.SendFromInside("M\r", Peer::Broker());
    bridge.SendFromInside("K\r", Peer::Console());
    QTcpSocket connection;
    connection.connectToHost(QHostAddress::LocalHost, quint16(bridge.TcpPort()));
    ASSERT_TRUE(connection.waitForConnected(5000));
    // One write carries two commands, and each is counted.
    connection.write("T1\rT2\r");
    // The 8 are the controller's 4 datagrams, the broker's and the console's commands, and the two
    // over TCP. The refused ones are recorded apart.
    ASSERT_TRUE(WaitFor([&] { return traffic.refused.size() == 2 && traffic.datagrams.size() == 8; }));
    ASSERT_TRUE(WaitFor([&] { return traffic.answers.size() == 7; }));
    // Unplugged only after all seven answers are in, so the loss adds exactly one failure and cuts
    // no exchange short.
    device.Unplug();
    ASSERT_TRUE(WaitFor([&] { return traffic.lines.size() == 2; }));

    // Seven commands written: 3 from the controller, 2 over TCP, and 1 each from broker and
    // console. The console's has no incoming count of its own here.
    const BridgeTotals expected {.datagramsIn = 4,
                                 .tcpCommandsIn = 2,
                                 .brokerRequestsIn = 1,
                                 .commandsWritten = 7,
                                 .answersSent = 7,
                                 .nowhereToGo = 0,
                                 .refused = 2,
                                 .failures = 1,
                                 .reopens = 0};
    EXPECT_EQ(bridge.Status().totals, expected);
    EXPECT_EQ(bridge.Status().line->lineState, SerialLineState::Lost);
    EXPECT_EQ(bridge.Status().line->reason, traffic.failures.front());
}

// What the port's driver counts going wrong is counted from the open on;
// a remote serial port's client hears of the kinds it asked for, in
// NOTIFY-LINESTATE, and of no other.
TEST_F(BridgeTest, TheLinesErrorCountsGoIntoTheTotalsAndToARemotePortClient)
{
    DeviceSimulator device;
    LineErrors driver {.overruns = 5, .parity = 2};  // counted before this program
    // Captured by reference: assigning to `driver` later changes what the bridge reads at its next
    // look.
    bridge.CountLineErrorsWith([&driver] { return std::optional(driver); });
    config.tcp.port = 0;
    config.tcp.rfc2217 = true;
    Open(OnPort(device.Path()));

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, quint16(bridge.TcpPort()));
    ASSERT_TRUE(client.waitForConnected(5000));
    QByteArray heard;
    // Waits for the bridge's opening bytes before the request is sent. `heard` accumulates because
    // TCP may deliver a message in pieces.
    ASSERT_TRUE(WaitFor([&] { return !(heard += client.readAll()).isEmpty(); }));
    // IAC SB COM-PORT-OPTION SET-LINESTATE-MASK: parity and BREAK only.
    client.write(QByteArray::fromHex("fffa2c0a14fff0"));
    // The reply's command code is the request's plus 100: 0x0a (10) becomes 0x6e (110), with the
    // mask 0x14 repeated.
    ASSERT_TRUE(WaitFor([&] { return (heard += client.readAll()).contains(QByteArray::fromHex("fffa2c6e14fff0")); }))
        << "the mask was not taken: " << heard.toHex().toStdString();
    heard.clear();

    // Totals grow by the difference from the counts at opening: overruns 7 - 5 = 2, parity 3 - 2 =
    // 1, breaks 1 - 0 = 1.
    driver = {.overruns = 7, .parity = 3, .framing = 0, .breaks = 1};
    ASSERT_TRUE(WaitFor([&] { return bridge.Status().totals.breaks == 1; }, 5000));
    const BridgeTotals& totals = bridge.Status().totals;
    EXPECT_EQ(totals.overruns, 2);
    EXPECT_EQ(totals.parityErrors, 1);
    EXPECT_EQ(totals.framingErrors, 0);
    // NOTIFY-LINESTATE (106) with parity and BREAK, not the overrun.
    EXPECT_TRUE(WaitFor([&] { return (heard += client.readAll()).contains(QByteArray::fromHex("fffa2c6a14fff0")); }))
        << heard.toHex().toStdString();

    // A port whose driver keeps no counts counts nothing, and is asked once:
    // an idle bridge must not wake every second for nothing.
    int asked = 0;
    // Replaced before the line is opened again, so the 100 overruns set below are never read and
    // the total stays at 2, which also shows that totals survive a reopening.
    bridge.CountLineErrorsWith([&asked] {
        ++asked;
        return std::optional<LineErrors>();
    });
    driver = {.overruns = 100};
    Open(OnPort(device.Path()));
    EXPECT_EQ(bridge.Status().totals.overruns, 2);
    // One look is allowed, at the opening. The wait of 1500 ms is long enough for a look repeated
    // every second to show.
    EXPECT_TRUE(NeverWithin([&] { return asked > 1; }, 1500)) << asked << " looks at a port that counts nothing";
}

TEST_F(BridgeTest, OneAtATimeSendsTheNextCommandWhenAnAnswerIsOverdue)
{
    DeviceSimulator device({QStringLiteral("--silent")});
    const quint16 port = Listen();
    config.rules.answerTimeoutMs = 200;
    Open(OnPort(device.Path()));
    UdpClient first;
    UdpClient second;
    first.Send("A\r", port);
    second.Send("B\r", port);
    // "A\r" is two bytes. B is already sent by now, so finding only A shows that B is being held
    // back.
    ASSERT_TRUE(device.WaitForReceived(2));
    EXPECT_EQ(device.Received(), QByteArray("A\r")) << "B went out before A's answer was overdue";
    ASSERT_TRUE(WaitFor([&] { return traffic.failures.size() == 1; }));
    // Four bytes means B has followed, released by A's timeout and not by an answer, as the device
    // is silent.
    ASSERT_TRUE(device.WaitForReceived(4));
    EXPECT_EQ(device.Received(), QByteArray("A\rB\r"));
    ASSERT_TRUE(WaitFor([&] { return traffic.failures.size() == 2; }));
    // B's timeout has no command behind it: nothing more was sent.
    EXPECT_EQ(traffic.failures,
              (QStringList {QStringLiteral("No answer within 200 ms; the next command was sent"),
                            QStringLiteral("No answer within 200 ms")}));
}

TEST_F(BridgeTest, OneAtATimeAnswersInTimeNeverTimeOut)
{
    DeviceSimulator device;
    const quint16 port = Listen();
    config.rules.answerTimeoutMs = 100;
    Open(OnPort(device.Path()));
    UdpClient controller;
    for (int i = 0; i < 20; ++i) {
        controller.Send("Q" + QByteArray::number(i) + '\r', port);
        ASSERT_EQ(controller.Next(), "!Q" + QByteArray::number(i) + "\r\r");
    }
    // Three timeout periods of quiet: a timer left running after the last answer would report a
    // failure within them.
    EXPECT_TRUE(NeverWithin([&] { return !traffic.failures.isEmpty(); }, 3 * 100))
        << traffic.failures.join(u'|').toStdString();
}

TEST_F(BridgeTest, StoppedBridgeHandlesNothingMore)
{
    DeviceSimulator device;
    const quint16 port = Listen();
    Open(OnPort(device.Path()));
    bridge.Stop();
    UdpClient controller;
    controller.Send("LATE\r", port);
    EXPECT_TRUE(NeverWithin([&] { return !traffic.datagrams.empty() || !device.Received().isEmpty(); }, 300));
    EXPECT_TRUE(traffic.datagrams.empty());
    EXPECT_EQ(device.Received(), QByteArray());
    // The last line event must be the closing itself; the assertion guards back().
    ASSERT_FALSE(traffic.lines.empty());
    EXPECT_EQ(traffic.lines.back().state, SerialLineState::Closed);
}

// Under steady traffic, a datagram every 20 ms for a second, observers get
// their batches while it goes on, not only when it stops or a batch fills.
TEST_F(BridgeTest, BatchesReachObserversWhileSteadyTrafficGoesOn)
{
    // No serial line is opened in this test: incoming datagrams alone supply the events.
    const quint16 port = Listen();
    for (const TrafficDetail detail : {TrafficDetail::Every, TrafficDetail::LatestOnly}) {
        TrafficBatches batches(bridge, detail);
        int batchesDuringTraffic = 0;
        bool sending = true;
        // Batches that arrive after the last send are not counted, so a bridge that delivers only
        // at the end scores 0.
        const auto arrived = [&] { batchesDuringTraffic += sending ? 1 : 0; };
        QObject::connect(&batches, &TrafficBatches::ready, arrived);
        // Started after the connection is made, so no batch is announced unheard.
        batches.Start();
        UdpClient controller;
        int sent = 0;
        QTimer steady;
        QObject::connect(&steady, &QTimer::timeout, [&] {
            controller.Send("PING", port);
            // 50 sends at 20 ms apart last about a second; the 50th clears the flag. The 5 batches
            // required below amount to one for every 10 datagrams.
            sending = ++sent < 50;
        });
        steady.start(20);
        ASSERT_TRUE(WaitFor([&] { return !sending; }, 5000));
        steady.stop();
        EXPECT_GE(batchesDuringTraffic, 5) << "batches held back while the traffic went on, detail " << int(detail);
    }
}

}  // namespace
}  // namespace quillon::test

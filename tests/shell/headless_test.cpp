// The built program started with --headless where there is no display at
// all, as a service manager starts it.
#include "tests/support/headless_test.h"
#include "tests/support/device_simulator.h"
#include "tests/support/tshark.h"
#include "tests/support/udp_client.h"
#include "tests/support/wait.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <vector>

namespace quillon::test {
namespace {

// A stable name, as udev keeps one under /dev/serial/by-id: the device
// behind it may change while the program runs.
class Headless : public HeadlessProgramTest {
protected:
    // The tests reach the device through the link, so the name given to the program stays the same
    // while the simulator behind it is exchanged. Call it before the program starts for a device
    // present at start, or later for one that turns up.
    void PlugIn(const DeviceSimulator& device)
    {
        // QFile::link does not overwrite an existing name, so a link left from an earlier device
        // has to go first. On the first call there is nothing to remove, and the result is
        // ignored.
        QFile::remove(link);
        ASSERT_TRUE(QFile::link(device.Path(), link));
    }
    // Hides the base class's function of the same name and puts the link in as the device. A test
    // that wants the simulator's own path calls the base version by its qualified name.
    QStringList Arguments(const QStringList& more = {}) const { return HeadlessProgramTest::Arguments(link, more); }

    QTemporaryDir byId;
    // Initialised from byId, so it must stay declared after it: members are built in the order of
    // their declaration.
    const QString link = byId.filePath(QStringLiteral("usb-Quillon_Test_Adapter_0001-if00-port0"));
};

TEST_F(Headless, AnswersThroughADeviceThatGoesAndComesBackAndEndsWithZeroOnSigterm)
{
    auto first = std::make_unique<DeviceSimulator>();
    PlugIn(*first);
    HeadlessQuillon program(Arguments());
    // A command that comes while the line is closed is reported as a failure and not answered, so
    // the tests wait for this line before they send.
    ASSERT_TRUE(program.WaitForLine(QStringLiteral("opened %1 9600 8N1").arg(link))) << program.Said();
    controller.Send("ON\r", port);
    EXPECT_EQ(controller.Next(), QByteArray("!ON\r\r"));

    first->Unplug();
    // With the name gone too, the retries find nothing to open until PlugIn makes the link again.
    QFile::remove(link);
    ASSERT_TRUE(program.WaitForLine(QStringLiteral("lost %1: ").arg(link)));
    RunEventLoopFor(5 * kTestReopenIntervalMs);  // a few retries, none of them told
    DeviceSimulator second;
    PlugIn(second);
    ASSERT_TRUE(program.WaitForLine(QStringLiteral("reopened %1 9600 8N1").arg(link)));
    controller.Send("BACK\r", port);
    EXPECT_EQ(controller.Next(), QByteArray("!BACK\r\r"));

    program.Terminate();
    EXPECT_EQ(program.WaitForExit(), 0);
    // Counted after the exit, when the output is complete: the loss is told once although several
    // retries failed after it.
    EXPECT_EQ(program.CountLines(QStringLiteral("lost ")), 1) << program.Said();
    // Date, time to the millisecond and a space, anchored to the start, so each line has to carry
    // its own stamp.
    const QRegularExpression stamped(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} "));
    for (const QString& line : program.Lines())
        EXPECT_TRUE(stamped.match(line).hasMatch()) << line.toStdString();
}

TEST_F(Headless, WaitsForADeviceThatIsNotThereAtStart)
{
    // PlugIn has not been called, so the link does not exist and opening it fails with the
    // system's "No such file or directory".
    HeadlessQuillon program(Arguments());
    ASSERT_TRUE(program.WaitForLine(QStringLiteral("waiting for %1: No such file or directory").arg(link)))
        << program.Said();
    // Shows that the UDP port is served before there is a device, and that the command is refused,
    // not kept: were it queued, its answer would arrive ahead of the one to NOW below.
    controller.Send("EARLY\r", port);
    ASSERT_TRUE(program.WaitForLine(QStringLiteral("failure: Port Not Open")));
    RunEventLoopFor(5 * kTestReopenIntervalMs);
    EXPECT_EQ(program.CountLines(QStringLiteral("waiting for")), 1) << "told once per retry";

    DeviceSimulator device;
    PlugIn(device);
    ASSERT_TRUE(program.WaitForLine(QStringLiteral("opened %1").arg(link)));
    controller.Send("NOW\r", port);
    EXPECT_EQ(controller.Next(), QByteArray("!NOW\r\r"));
}

// A repeat is counted, not printed, for ten seconds; the count is told when
// the program ends, by Ctrl+C as by SIGTERM, with the log complete.
TEST_F(Headless, RepeatedFailuresAreCountedAndToldAtTheEndAndCtrlCEndsCleanly)
{
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("traffic.log"));
    HeadlessQuillon program(Arguments({QStringLiteral("--log"), log}));
    ASSERT_TRUE(program.WaitForLine(QStringLiteral("waiting for "))) << program.Said();
    controller.Send("A\r", port);
    controller.Send("B\r", port);
    ASSERT_TRUE(program.WaitForLine(QStringLiteral("failure: Port Not Open")));
    // Opens the file afresh on each call because the program is still writing to it. A log that
    // cannot be opened yet counts as 0, which lets WaitFor go on polling.
    const auto datagramsLogged = [&log] {
        QFile file(log);
        return file.open(QIODevice::ReadOnly) ? file.readAll().count("\tdatagram in\t") : qsizetype(0);
    };
    // The log has both datagrams in the batch that holds the repeat.
    ASSERT_TRUE(WaitFor([&] { return datagramsLogged() == 2; }));
    EXPECT_EQ(program.CountLines(QStringLiteral("more times")), 0) << "the repeat was told before its time";
    // Only now is the repeat known to have been taken in. An interrupt sent earlier could end the
    // program with nothing counted.
    program.Interrupt();
    EXPECT_EQ(program.WaitForExit(), 0);
    // Two commands failed: A was printed when it happened, B was only counted, which leaves 1 to
    // tell at the end.
    EXPECT_EQ(program.CountLines(QStringLiteral("failure: Port Not Open (1 more times)")), 1) << program.Said();
    EXPECT_EQ(datagramsLogged(), 2) << "Ctrl+C cut the log short";
}

TEST_F(Headless, StrangersAreRefusedCountedAndToldOnce)
{
    DeviceSimulator device;
    PlugIn(device);
    HeadlessQuillon program(Arguments({"--allow", "127.0.0.1"}));
    ASSERT_TRUE(program.WaitForLine(QStringLiteral("opened ")));
    UdpClient stranger(QHostAddress(QStringLiteral("127.0.0.2")));
    controller.Send("MINE\r", port);
    // Sent right behind MINE, while that answer may still be outstanding. If a refused sender
    // could become the one to reply to, the answer would go astray here.
    stranger.Send("EVIL\r", port);
    EXPECT_EQ(controller.Next(), QByteArray("!MINE\r\r")) << "the stranger took the answer";
    stranger.Send("EVIL AGAIN\r", port);
    controller.Send("MINE TOO\r", port);
    EXPECT_EQ(controller.Next(), QByteArray("!MINE TOO\r\r"));
    // Both of the stranger's datagrams were sent before MINE TOO, which has been answered by now,
    // so a reply to either would already be under way; 200 ms is enough to catch it.
    EXPECT_FALSE(stranger.Next(200).has_value());
    // 5 bytes of "MINE\r" and 9 of "MINE TOO\r" make 14. The exact comparison that follows would
    // show any refused command between them.
    ASSERT_TRUE(device.WaitForReceived(14)) << device.Received().toStdString();
    EXPECT_EQ(device.Received(), QByteArray("MINE\rMINE TOO\r"));
    ASSERT_TRUE(program.WaitForLine(QStringLiteral("refused datagrams from 127.0.0.2")));
    // Two datagrams were refused, but the address is told once.
    EXPECT_EQ(program.CountLines(QStringLiteral("refused")), 1);
    EXPECT_EQ(program.CountLines(QStringLiteral("failure")), 0);
}

TEST_F(Headless, ListensOnlyOnTheAddressGiven)
{
    DeviceSimulator device;
    PlugIn(device);
    HeadlessQuillon program(Arguments({"--listen", "127.0.0.1"}));
    ASSERT_TRUE(program.WaitForLine(QStringLiteral("listening on 127.0.0.1:%1").arg(port))) << program.Said();
    ASSERT_TRUE(program.WaitForLine(QStringLiteral("opened ")));
    controller.Send("ELSEWHERE\r", port, QHostAddress(QStringLiteral("127.0.0.2")));
    controller.Send("HERE\r", port);
    EXPECT_EQ(controller.Next(), QByteArray("!HERE\r\r"));
    ASSERT_TRUE(device.WaitForReceived(5)) << device.Received().toStdString();
    EXPECT_EQ(device.Received(), QByteArray("HERE\r"));
}

TEST_F(Headless, PortThatCannotBeBoundEndsItWithAClearMessage)
{
    QUdpSocket occupant;
    // Has to be bound before the program starts. The device link is absent here too, yet the
    // program must exit with 1 and not settle down to wait for a device.
    ASSERT_TRUE(occupant.bind(QHostAddress::AnyIPv4, port));
    HeadlessQuillon program(Arguments());
    EXPECT_EQ(program.WaitForExit(), 1);
    EXPECT_EQ(program.CountLines(QStringLiteral("Unable to bind UDP port %1: ").arg(port)), 1) << program.Said();
    EXPECT_EQ(program.CountLines(QStringLiteral("give this one its own --udp-port")), 1) << program.Said();
}

// An address that is not this machine's is no port in use: the advice
// names the option to change.
TEST_F(Headless, AnAddressNotThisMachinesEndsItNamingListen)
{
    // Both addresses come from the ranges reserved for documentation, one for IPv4 and one for
    // IPv6, so no interface should carry them and the bind fails for want of the address.
    for (const char* address : {"192.0.2.1", "2001:db8::1"}) {
        HeadlessQuillon program(Arguments({QStringLiteral("--listen"), QString::fromLatin1(address)}));
        EXPECT_EQ(program.WaitForExit(), 1);
        EXPECT_EQ(program.CountLines(QStringLiteral("The address is not available. It is not one of this "
                                                    "machine's addresses")),
                  1)
            << program.Said();
        // The advice for a port in use would send the user looking for another program, so it must
        // not appear here.
        EXPECT_EQ(program.CountLines(QStringLiteral("may be using it")), 0) << program.Said();
    }
}

// SIGHUP, what a service manager's reload sends, never ends the instance
// silently: it says what it did and the bridge runs on.
TEST_F(Headless, SighupIsToldAndTheBridgeRunsOn)
{
    DeviceSimulator device;
    QTemporaryDir folder;
    const QString control = folder.filePath(QStringLiteral("control"));
    HeadlessQuillon program(HeadlessProgramTest::Arguments(device.Path(), {"--control", control}));
    ASSERT_TRUE(program.WaitForLine(QStringLiteral("opened "))) << program.Said();
    ::kill(pid_t(program.Pid()), SIGHUP);
    // The program was started without TLS files, so the signal leaves it nothing to reload, and it
    // has to say so. Left to its default action, SIGHUP would kill the process and the next
    // command would get no answer.
    ASSERT_TRUE(program.WaitForLine(QStringLiteral("SIGHUP: no TLS files to read again"))) << program.Said();
    controller.Send("AFTER\r", port);
    EXPECT_EQ(controller.Next(), QByteArray("!AFTER\r\r"));
    program.Terminate();
    EXPECT_EQ(program.WaitForExit(), 0) << program.Said();
    // Checked while the temporary folder still exists, so it is the program's own exit that must
    // have removed the socket, not the folder's cleanup.
    EXPECT_FALSE(QFileInfo::exists(control)) << "the control socket was left behind";
}

// Peers that connect to /metrics and say nothing, as many as it serves at
// once and more, cost the silent ones their connections: a scraper is
// served at once.
TEST_F(Headless, IdlePeersDoNotLockAScraperOutOfTheMetrics)
{
    DeviceSimulator device;
    const quint16 metricsPort = FreeTcpPort();
    HeadlessQuillon program(
        HeadlessProgramTest::Arguments(device.Path(), {"--metrics", QStringLiteral("127.0.0.1:%1").arg(metricsPort)}));
    ASSERT_TRUE(program.WaitForLine(QStringLiteral("opened "))) << program.Said();
    // Owns the sockets until the test ends. Destroying one would close its connection and free the
    // place it is meant to occupy.
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    // More than the HTTP server's bound of 64 connections.
    for (int i = 0; i < 70; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        idle.back()->connectToHost(QHostAddress::LocalHost, metricsPort);
        // This shows only that the handshake is done, which the kernel completes for a listening
        // socket even before the program accepts the connection.
        ASSERT_TRUE(idle.back()->waitForConnected(2000));
    }
    QTcpSocket scraper;
    scraper.connectToHost(QHostAddress::LocalHost, metricsPort);
    ASSERT_TRUE(scraper.waitForConnected(2000));
    scraper.write("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray answer;
    // Well within the silent peers' own deadline of 10 s.
    EXPECT_TRUE(WaitFor(
        [&] {
            // The response may come in several pieces, so they are gathered until the name of a
            // counter turns up. The status line is checked on the same text afterwards.
            answer += scraper.readAll();
            return answer.contains("quillon_answers_total");
        },
        2000))
        << answer.toStdString();
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200")) << answer.toStdString();
}

TEST(WithoutDisplay, TheWindowIsNotTriedAndHeadlessIsSuggested)
{
    // No arguments means the windowed mode. Without a display it must end with 1 and a single line
    // that names the option to use.
    HeadlessQuillon program({});
    EXPECT_EQ(program.WaitForExit(), 1);
    ASSERT_EQ(program.Lines().size(), 1) << program.Said();
    EXPECT_TRUE(program.Lines().front().contains(QStringLiteral("--headless")));
}

TEST(CommandLine, HelpAndVersionEndWithZeroAndAWrongValueWithTwoBeforeAnythingOpens)
{
    HeadlessQuillon version({"--version"});
    EXPECT_EQ(version.WaitForExit(), 0);
    EXPECT_EQ(version.Output(), QStringLiteral("Quillon 1.0\n"));
    HeadlessQuillon help({"--help"});
    EXPECT_EQ(help.WaitForExit(), 0);
    EXPECT_TRUE(help.Output().contains(QStringLiteral("--no-setup")));

    const QString port = QString::number(FreeUdpPort());
    // Each entry pairs the faulty arguments with the start of the one line expected. The last
    // gives --udp-port a second time, after the valid one placed in front of every case, and the
    // message must name the 0.
    const std::vector<std::pair<QStringList, QString>> wrong = {
        {{"--parity", "sometimes"}, "Quillon: --parity: \"sometimes\" is not none, odd, even, mark or space"},
        {{"--colour", "red"}, "Quillon: Unknown option 'colour'."},
        {{"--port"}, "Quillon: Missing value after '--port'."},
        {{"--udp-port", "0"}, "Quillon: --udp-port: \"0\""},
    };
    for (const auto& [arguments, line] : wrong) {
        HeadlessQuillon program(QStringList {"--headless", "--udp-port", port} + arguments);
        EXPECT_EQ(program.WaitForExit(), 2) << arguments.join(u' ').toStdString();
        ASSERT_EQ(program.Lines().size(), 1) << program.Said();
        // Only the start is compared, since the expected text for --udp-port breaks off after the
        // quoted value.
        EXPECT_TRUE(program.Lines().front().startsWith(line)) << program.Lines().front().toStdString();
    }
}

// The log holds every exchange, the last one before SIGTERM too, and a log
// that cannot be written is told once and costs the bridge nothing.
TEST_F(Headless, TrafficLogHoldsEveryExchangeAndAFullDiskStopsOnlyTheLog)
{
    DeviceSimulator device;
    PlugIn(device);
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("traffic.log"));
    HeadlessQuillon logged(Arguments({QStringLiteral("--log"), log}));
    ASSERT_TRUE(logged.WaitForLine(QStringLiteral("opened "))) << logged.Said();
    controller.Send("ON\r", port);
    ASSERT_EQ(controller.Next(), QByteArray("!ON\r\r"));
    const auto logText = [&] {
        QFile file(log);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    logged.Terminate();  // at once: the last events must still reach the log
    EXPECT_EQ(logged.WaitForExit(), 0);
    const QList<QByteArray> lines = logText().trimmed().split('\n');
    // One round trip makes five lines: line opened, datagram in, command to the device, answer
    // out, line closed. The assertion also guards the indexing below.
    ASSERT_EQ(lines.size(), 5) << logText().toStdString();
    EXPECT_TRUE(lines[0].contains(("\tline\t\t0\topened " + link + " 9600 8N1\t").toUtf8()));
    // The last fields are the byte count, the text with a visible sign for each carriage return,
    // and the bytes in hex: "ON\r" gives 3 and 4F 4E 0D. The answer has 5 bytes, as it gains a
    // leading "!" and a second carriage return.
    EXPECT_TRUE(lines[1].endsWith(
        QStringLiteral("\tdatagram in\t127.0.0.1:%1\t3\tON␍\t4F 4E 0D").arg(controller.Port()).toUtf8()));
    EXPECT_TRUE(lines[2].endsWith("\tto device\t\t3\tON␍\t4F 4E 0D"));
    EXPECT_TRUE(lines[3].endsWith(
        QStringLiteral("\tanswer out\t127.0.0.1:%1\t5\t!ON␍␍\t21 4F 4E 0D 0D").arg(controller.Port()).toUtf8()));
    EXPECT_TRUE(lines[4].contains(("\tline\t\t0\tclosed " + link).toUtf8())) << lines[4].toStdString();

    // /dev/full can be opened, but every write to it fails with "No space left on device", so the
    // error appears only once the log is being written.
    HeadlessQuillon full(Arguments({QStringLiteral("--log"), QStringLiteral("/dev/full")}));
    ASSERT_TRUE(full.WaitForLine(QStringLiteral("opened ")));
    for (const QByteArray command : {"A\r", "B\r", "C\r"}) {
        controller.Send(command, port);
        EXPECT_EQ(controller.Next(), '!' + command + '\r');
    }
    ASSERT_TRUE(full.WaitForLine(QStringLiteral("The traffic log /dev/full cannot be written: No space left on device. "
                                                "Logging has stopped; the bridge runs on.")));
    // Sent after the log has been given up, to show that the bridge still answers and that the
    // failure is not told a second time.
    controller.Send("D\r", port);
    EXPECT_EQ(controller.Next(), QByteArray("!D\r\r"));
    EXPECT_EQ(full.CountLines(QStringLiteral("The traffic log")), 1);
}

// Both sides of every round trip, as a user opening the capture sees them:
// the datagram from the controller's address and port, the command to the
// line, the line's bytes, and the answer back to where the datagram came
// from; the last packets reach the file when the service is stopped.
TEST_F(Headless, CaptureHoldsBothSidesOfEveryRoundTripAsTsharkReadsIt)
{
    DeviceSimulator device;
    PlugIn(device);
    QTemporaryDir dir;
    const QString capture = dir.filePath(QStringLiteral("traffic.pcapng"));
    // Listening on one fixed address makes the captured rows predictable: it appears in the name
    // of the UDP interface and as the bridge's end of each datagram.
    HeadlessQuillon program(
        Arguments({QStringLiteral("--capture"), capture, QStringLiteral("--listen"), QStringLiteral("127.0.0.1")}));
    ASSERT_TRUE(program.WaitForLine(QStringLiteral("opened "))) << program.Said();
    constexpr int kRoundTrips = 20;
    for (int i = 0; i < kRoundTrips; ++i) {
        const QByteArray command = "C" + QByteArray::number(i) + '\r';
        controller.Send(command, port);
        // Waiting for each answer before the next command keeps the round trips from overlapping.
        // The comparison by position below depends on that order.
        ASSERT_EQ(controller.Next(), '!' + command + '\r');
    }
    program.Terminate();
    ASSERT_EQ(program.WaitForExit(), 0);

    const std::string udp = "udp 127.0.0.1:" + std::to_string(port);
    const std::string line = link.toStdString();
    const std::string controllerPort = std::to_string(controller.Port());
    const std::string bridgePort = std::to_string(port);
    // The line may give an answer in more than one read: what it gave is
    // compared as one stream.
    std::vector<CapturedRow> datagramsAndCommands;
    std::string fromLine;
    for (CapturedRow& row : CapturedFields(capture, kPacketFields)) {
        if (row.at(6) == "<MISSING>")  // a line change
            continue;
        // Field 0 names the interface and field 1 the direction as the bridge sees it: "1" for
        // what comes in, "0" for what goes out. These rows are therefore the bytes read from the
        // device.
        if (row.at(0) == line && row.at(1) == "1")
            fromLine += row.at(6);
        else
            datagramsAndCommands.push_back(std::move(row));
    }
    // Three rows for each round trip, 60 in all: datagram in, command to the line, answer out. It
    // must be fatal, because the loop below indexes that many rows.
    ASSERT_EQ(datagramsAndCommands.size(), std::size_t(3 * kRoundTrips));
    std::string answers;
    for (int i = 0; i < kRoundTrips; ++i) {
        const std::string command = QByteArray("C" + QByteArray::number(i) + '\r').toHex().toStdString();
        // What the device itself sends, with one carriage return; the bridge adds the second. For
        // i = 0 the command is 43300d, the line gives 2143300d and the datagram carries
        // 2143300d0d.
        const std::string answer = QByteArray("!C" + QByteArray::number(i) + "\r").toHex().toStdString();
        // Round trip i starts at row 3 * i, so i = 2 covers rows 6 to 8.
        const auto at = datagramsAndCommands.begin() + 3 * i;
        EXPECT_EQ(at[0], (CapturedRow {udp, "1", "127.0.0.1", controllerPort, "127.0.0.1", bridgePort, command, ""}));
        EXPECT_EQ(at[1], (CapturedRow {line, "0", "", "", "", "", command, ""}));
        EXPECT_EQ(at[2],
                  (CapturedRow {udp, "0", "127.0.0.1", bridgePort, "127.0.0.1", controllerPort, answer + "0d", ""}));
        answers += answer;
    }
    EXPECT_EQ(fromLine, answers);
    // The capture contains the traffic in full, so neither the group nor others may have read
    // permission on it. The mask leaves the owner's bits out of the comparison.
    EXPECT_EQ(QFile::permissions(capture) & (QFile::ReadGroup | QFile::ReadOther), QFileDevice::Permissions());
}

}  // namespace
}  // namespace quillon::test

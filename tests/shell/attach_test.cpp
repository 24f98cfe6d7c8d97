// Traffic monitors attached to a running headless program, as an operator
// attaches one to a service with `Quillon --attach`.
#include "shell/clients/attached_monitor.h"
#include "shell/instance/control_request.h"
#include "tests/support/device_simulator.h"
#include "tests/support/headless_test.h"
#include "tests/support/udp_client.h"
#include "tests/support/wait.h"

#include <QLineEdit>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <memory>

namespace quillon::test {
namespace {

using Kind = TrafficEvent::Kind;

class Attach : public HeadlessProgramTest {
protected:
    QStringList Arguments() const { return HeadlessProgramTest::Arguments(device.Path(), {"--control", socket}); }
    // Round trips from the test's controller, each answered.
    void RoundTrips(int count, const QByteArray& stem = "C")
    {
        for (int i = 0; i < count; ++i) {
            const QByteArray command = stem + QByteArray::number(i) + '\r';
            controller.Send(command, port);
            ASSERT_EQ(controller.Next(), '!' + command + '\r');
        }
    }
    // A monitor that attaches and then reads nothing: a hung window, a
    // stopped process.
    int StuckMonitor() const
    {
        const int client = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, QFile::encodeName(socket).constData(), sizeof(address.sun_path) - 1);
        EXPECT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        EXPECT_EQ(::write(client, "attach\n", 7), 7);
        return client;
    }

    QTemporaryDir folder;
    const QString socket = folder.filePath(QStringLiteral("control"));
    DeviceSimulator device;
};

// The monitor starts from the service's totals, shows what happens from
// then on, and its console is a controller inside the service: the device
// gets the command, and the answer comes back to the monitor, not to any
// controller.
TEST_F(Attach, EventsReachTheMonitorAndItsConsoleReachesTheDevice)
{
    HeadlessQuillon program(Arguments());
    ASSERT_TRUE(program.WaitForLine(QStringLiteral("opened "))) << program.Said();
    RoundTrips(2, "BEFORE");

    AttachedMonitor attached(socket);
    ASSERT_EQ(attached.Attach(), QString());
    ASSERT_TRUE(
        WaitFor([&] { return attached.Monitor() && attached.Monitor()->Counters().Counts().datagramsIn == 2; }));
    RoundTrips(3, "AFTER");
    const TrafficMonitor& monitor = *attached.Monitor();
    const auto shown = [&monitor](Kind kind) {
        QByteArrayList bytes;
        for (int row = 0; row < monitor.Model().rowCount(); ++row) {
            if (const TrafficEvent event = monitor.Model().Event(row); event.kind == kind)
                bytes << event.bytes;
        }
        return bytes;
    };
    ASSERT_TRUE(WaitFor([&] { return shown(Kind::AnswerSent).size() == 3; }));
    EXPECT_EQ(shown(Kind::DatagramReceived), (QByteArrayList {"AFTER0\r", "AFTER1\r", "AFTER2\r"}));
    EXPECT_EQ(shown(Kind::AnswerSent), (QByteArrayList {"!AFTER0\r\r", "!AFTER1\r\r", "!AFTER2\r\r"}));
    EXPECT_EQ(monitor.Counters().Counts().answersSent, 5);
    EXPECT_TRUE(monitor.windowTitle().contains(socket)) << monitor.windowTitle().toStdString();
    const QString counts = monitor.findChild<QLabel*>(QStringLiteral("counts"))->text();
    EXPECT_TRUE(counts.contains(QStringLiteral("Protocol bang"))) << counts.toStdString();

    auto* console = monitor.findChild<QLineEdit*>(QStringLiteral("console"));
    ASSERT_NE(console, nullptr);
    QTest::keyClicks(console, QStringLiteral("ID?"));
    QTest::keyClick(console, Qt::Key_Return);
    ASSERT_TRUE(WaitFor([&] { return shown(Kind::AnswerSent).size() == 4; }));
    EXPECT_EQ(shown(Kind::CommandWritten).back(), QByteArray("ID?\r"));
    EXPECT_EQ(shown(Kind::AnswerSent).back(), QByteArray("!ID?\r\r"));
    EXPECT_FALSE(controller.Next(300).has_value()) << "the console's answer went to a controller";

    program.Terminate();
    ASSERT_EQ(program.WaitForExit(), 0);
    auto* reason = monitor.findChild<QLabel*>(QStringLiteral("consoleError"));
    ASSERT_TRUE(WaitFor([&] { return reason->text().contains(QStringLiteral("closed the connection")); }));
    EXPECT_FALSE(console->isEnabled());
    EXPECT_EQ(shown(Kind::AnswerSent).size(), 4) << "what was shown went with the service";
}

// A monitor that reads nothing fills what it may hold and is let go; the
// controllers never wait for it, and the next monitor attaches as before.
TEST_F(Attach, AStuckMonitorIsDroppedWhileRoundTripsGoOn)
{
    HeadlessQuillon program(Arguments());
    ASSERT_TRUE(program.WaitForLine(QStringLiteral("opened ")));
    const int stuck = StuckMonitor();

    // About 6 kB of events a round trip: 16 MiB in under 3,000.
    const QByteArray stem = QByteArray(1900, 'x') + '-';
    constexpr int kInFlight = 8;  // their bytes within what may wait for the line
    int sent = 0;
    int answered = 0;
    while (!program.WaitForLine(QStringLiteral("fell more than 16 MiB behind and was dropped"), 0)) {
        ASSERT_LT(answered, 20000) << "the stuck monitor was never dropped";
        for (; sent - answered < kInFlight; ++sent)
            controller.Send(stem + QByteArray::number(sent) + '\r', port);
        ASSERT_EQ(controller.Next().value_or("(none)").right(12).toStdString(),
                  ('!' + stem + QByteArray::number(answered) + "\r\r").right(12).toStdString());
        ++answered;
    }
    for (; answered < sent; ++answered)
        ASSERT_EQ(controller.Next(), '!' + stem + QByteArray::number(answered) + "\r\r");
    ::close(stuck);
    RoundTrips(3);
    EXPECT_EQ(program.CountLines(QStringLiteral("was dropped")), 1);

    AttachedMonitor attached(socket);
    ASSERT_EQ(attached.Attach(), QString());
    ASSERT_TRUE(WaitFor(
        [&] { return attached.Monitor() && attached.Monitor()->Counters().Counts().answersSent == answered + 3; }));
}

// A few monitors at once; one more is told why not, as is one that
// attaches where nothing answers.
TEST_F(Attach, AtMostFourMonitorsAndNothingThereIsSaidInOneLine)
{
    HeadlessQuillon program(Arguments());
    ASSERT_TRUE(program.WaitForLine(QStringLiteral("opened ")));
    std::vector<std::unique_ptr<AttachedMonitor>> monitors;
    for (int i = 0; i < 4; ++i) {
        monitors.push_back(std::make_unique<AttachedMonitor>(socket));
        ASSERT_EQ(monitors.back()->Attach(), QString());
        ASSERT_TRUE(WaitFor([&] { return monitors.back()->Monitor() != nullptr; }));
    }
    AttachedMonitor fifth(socket);
    QSignalSpy refused(&fifth, &AttachedMonitor::refused);
    ASSERT_EQ(fifth.Attach(), QString());
    ASSERT_TRUE(refused.wait());
    EXPECT_EQ(refused.front().front().toString().toStdString(),
              QStringLiteral("Quillon: the program at %1 will not serve another monitor: 4 monitors are attached "
                             "already, as many as it serves; close one and try again.")
                  .arg(socket)
                  .toStdString());
    EXPECT_EQ(fifth.Monitor(), nullptr);

    monitors.pop_back();
    AttachedMonitor again(socket);
    ASSERT_EQ(again.Attach(), QString());
    EXPECT_TRUE(WaitFor([&] { return again.Monitor() != nullptr; })) << "a monitor that left still counts";

    const QString missing = folder.filePath(QStringLiteral("nobody"));
    QProcessEnvironment offscreen;
    offscreen.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    HeadlessQuillon attaching({"--attach", missing}, offscreen);
    EXPECT_EQ(attaching.WaitForExit(), 1);
    // Qt may warn of the machine's set-up first (no XDG_RUNTIME_DIR for root).
    const QStringList ours = attaching.Lines().filter(QRegularExpression(QStringLiteral("^Quillon")));
    ASSERT_EQ(ours.size(), 1) << attaching.Said();
    EXPECT_TRUE(ours.front().startsWith(QStringLiteral("Quillon: nothing answers at %1: ").arg(missing)));
}

// The deadline for a client's request ends with the request: a monitor
// attached stays attached past it, however quiet the line.
TEST_F(Attach, AMonitorStaysAttachedPastTheRequestsDeadline)
{
    HeadlessQuillon program(Arguments());
    ASSERT_TRUE(program.WaitForLine(QStringLiteral("opened "))) << program.Said();
    AttachedMonitor attached(socket);
    QSignalSpy refused(&attached, &AttachedMonitor::refused);
    ASSERT_EQ(attached.Attach(), QString());
    ASSERT_TRUE(WaitFor([&] { return attached.Monitor() != nullptr; }));
    const auto* console = attached.Monitor()->findChild<QLineEdit*>(QStringLiteral("console"));
    ASSERT_NE(console, nullptr);
    const auto detached = [&] { return !refused.isEmpty() || !console->isEnabled(); };
    EXPECT_TRUE(NeverWithin(detached, kControlDeadlineMs + 1500));
    RoundTrips(1, "LATE");
    EXPECT_TRUE(WaitFor([&] { return attached.Monitor()->Counters().Counts().answersSent == 1; }));
}

}  // namespace
}  // namespace quillon::test

// The monitor's own controls, driven as a user would, on a bridge with a
// simulated device.
#include "shell/window/traffic_monitor.h"
#include "tests/support/device_simulator.h"
#include "tests/support/settings.h"
#include "tests/support/udp_client.h"
#include "tests/support/wait.h"

#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace quillon::test {
namespace {

// Each test gets a simulated device, a bridge and a monitor, and SetUp opens the serial line once
// the monitor exists. The monitor therefore sees the opening itself, and that event is the first
// row in the counts below.
class MonitorControls : public ::testing::Test {
protected:
    void SetUp() override
    {
        port = quint16(bridge.Apply(ConfigOn(OnPort(device.Path()), QHostAddress::LocalHost)));
        ASSERT_EQ(bridge.OpenLine(), 0);
    }
    template <typename Widget>
    Widget* Find(const char* name)
    {
        // Widgets are found by object name, so renaming one in the monitor breaks these tests.
        // EXPECT is used because ASSERT returns without a value, which a function with a result
        // cannot do.
        auto* widget = monitor.findChild<Widget*>(QLatin1String(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    // One command and its answer: "A" goes out as "A\r" and must come back as "!A\r\r". Each call
    // makes three events: datagram in, to device, answer out.
    void RoundTrip(const QByteArray& command)
    {
        controller.Send(command + '\r', port);
        ASSERT_EQ(controller.Next(), '!' + command + "\r\r");
    }
    // Waits until the table shows `rows` events.
    bool TableShows(int rows)
    {
        return WaitFor([&] { return monitor.Model().rowCount() == rows; });
    }

    // The order of these members matters: the monitor is built from the bridge and the device's
    // path, so both come before it, and it is destroyed before either of them.
    DeviceSimulator device;
    BridgeThread bridge;
    TrafficMonitor monitor {bridge, OnPort(device.Path())};
    UdpClient controller;
    quint16 port = 0;
};

TEST_F(MonitorControls, PauseHoldsEventsBackClearEmptiesAndCountersGoOn)
{
    RoundTrip("A");
    ASSERT_TRUE(TableShows(4));  // line opened, datagram in, to device, answer out
    QTest::mouseClick(Find<QPushButton>("pause"), Qt::LeftButton);
    RoundTrip("B");
    // The paused table cannot show that B has been through, so the counter is awaited instead. It
    // reaches 2, for A and B, only if counting goes on during the pause.
    ASSERT_TRUE(WaitFor([&] { return monitor.Counters().Counts().answersSent == 2; }));
    // Without this wait the table might still have 4 rows merely because no refresh had come round
    // yet.
    RunEventLoopFor(TrafficMonitor::kRefreshMs + 200);  // past a refresh
    EXPECT_EQ(monitor.Model().rowCount(), 4) << "the table moved while paused";
    QTest::mouseClick(Find<QPushButton>("pause"), Qt::LeftButton);
    // Resuming shows the held events at once, with no wait for a refresh: 4 rows and B's three
    // make 7, and index 6 is B's answer.
    EXPECT_EQ(monitor.Model().rowCount(), 7);
    EXPECT_EQ(monitor.Model().Event(6).bytes, QByteArray("!B\r\r"));

    QTest::mouseClick(Find<QPushButton>("clear"), Qt::LeftButton);
    EXPECT_EQ(monitor.Model().rowCount(), 0);
    RoundTrip("C");
    ASSERT_TRUE(TableShows(3));
    // Clearing takes away rows, not totals: the table holds C's three events while the counter
    // still includes A, B and C.
    EXPECT_EQ(monitor.Counters().Counts().commandsWritten, 3);
    EXPECT_TRUE(Find<QLabel>("counts")->text().contains(QStringLiteral("Commands written 3")));
    EXPECT_TRUE(Find<QLabel>("lineState")->text().startsWith(QStringLiteral("Serial line: open ")));
}

TEST_F(MonitorControls, SavesTheRowsShownAsCsv)
{
    RoundTrip("SAVE, ME");
    ASSERT_TRUE(TableShows(4));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("traffic.csv"));
    QTest::mouseClick(Find<QPushButton>("save"), Qt::LeftButton);
    // The dialog is a child of the monitor, and the click returns while it is still open; a dialog
    // that blocked until closed would never let the test fill it in.
    auto* dialog = monitor.findChild<QFileDialog*>();
    ASSERT_NE(dialog, nullptr);
    // The file is expected as CSV with the last filter chosen, so this test depends on the order
    // of the filters.
    dialog->selectNameFilter(dialog->nameFilters().last());
    dialog->selectFile(path);
    // QFileDialog declares accept protected. Calling it through QDialog, where it is public, still
    // runs the file dialog's own version because it is virtual.
    static_cast<QDialog*>(dialog)->accept();

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    // Trimming removes the final newline, which would otherwise give an empty extra element. The
    // five lines are the header and one for each of the four events.
    const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[0], "time,what,controller,length,text,hex");
    EXPECT_TRUE(lines[1].contains(",line,,0,\"opened "));
    // The length counts raw bytes: "!" and the 8 characters of "SAVE, ME" and two carriage returns
    // make 11. The text column is quoted, so its comma does not split the field, and shows each
    // carriage return as a visible symbol.
    EXPECT_TRUE(lines[4].endsWith(",answer out,127.0.0.1:" + QByteArray::number(controller.Port())
                                  + ",11,\"!SAVE, ME␍␍\",21 53 41 56 45 2C 20 4D 45 0D 0D"))
        << lines[4].toStdString();
}

TEST_F(MonitorControls, ConsoleSendsTextOrHexAndSaysWhatIsWrongWithALine)
{
    auto* console = Find<QLineEdit>("console");
    QTest::keyClicks(console, QStringLiteral("BAD\\q"));
    QTest::keyClick(console, Qt::Key_Return);
    EXPECT_TRUE(Find<QLabel>("consoleError")->text().contains(QStringLiteral("unknown escape \\q")));
    EXPECT_EQ(console->text(), QStringLiteral("BAD\\q")) << "a refused line is kept for mending";

    console->clear();
    QTest::keyClicks(console, QStringLiteral("ID?"));
    QTest::keyClick(console, Qt::Key_Return);
    // Text mode ends the command itself: three typed characters reach the device as four bytes,
    // the last a carriage return.
    ASSERT_TRUE(device.WaitForReceived(4));
    EXPECT_EQ(device.Received(), QByteArray("ID?\r"));
    EXPECT_TRUE(console->text().isEmpty());
    EXPECT_TRUE(Find<QLabel>("consoleError")->text().isEmpty());

    // Index 1 is the hex mode, where bytes go out exactly as typed. The five here spell "PING\r"
    // with their own carriage return, so the device's total goes from 4 to 9 and not to 10.
    Find<QComboBox>("consoleMode")->setCurrentIndex(1);
    QTest::keyClicks(console, QStringLiteral("50 49 4E 47 0D"));
    QTest::keyClick(console, Qt::Key_Return);
    ASSERT_TRUE(device.WaitForReceived(9));
    EXPECT_EQ(device.Received(), QByteArray("ID?\rPING\r"));
    // Answers to console commands count as sent too, although this test's controller has sent
    // nothing and, as the last check shows, receives nothing.
    ASSERT_TRUE(WaitFor([&] { return monitor.Counters().Counts().answersSent == 2; }));

    // Up goes from the newest line to older ones and Down comes back: PING's hex, then "ID?", then
    // PING's hex again, then past the newest to an empty line. The lines return as typed, whatever
    // mode is selected now.
    QTest::keyClick(console, Qt::Key_Up);
    EXPECT_EQ(console->text(), QStringLiteral("50 49 4E 47 0D"));
    QTest::keyClick(console, Qt::Key_Up);
    EXPECT_EQ(console->text(), QStringLiteral("ID?"));
    QTest::keyClick(console, Qt::Key_Down);
    QTest::keyClick(console, Qt::Key_Down);
    EXPECT_TRUE(console->text().isEmpty());
    EXPECT_FALSE(controller.Next(100).has_value());
}

// A monitor opened long after start shows the line as it stands and the
// totals since start, as one open from the start would.
TEST(MonitorOpenedLate, StartsFromTheBridgesStateAndTotals)
{
    DeviceSimulator device;
    BridgeThread bridge;
    const quint16 port = quint16(bridge.Apply(ConfigOn(OnPort(device.Path()), QHostAddress::LocalHost)));
    ASSERT_EQ(bridge.OpenLine(), 0);
    UdpClient controller;
    // Each answer is awaited before the next command, so all 30 exchanges are over before the
    // monitor is built.
    for (int i = 0; i < 30; ++i) {
        controller.Send("R" + QByteArray::number(i) + '\r', port);
        ASSERT_TRUE(controller.Next().has_value());
    }

    TrafficMonitor monitor {bridge, OnPort(device.Path())};
    auto* counts = monitor.findChild<QLabel*>(QStringLiteral("counts"));
    auto* line = monitor.findChild<QLabel*>(QStringLiteral("lineState"));
    ASSERT_TRUE(counts && line);
    EXPECT_TRUE(WaitFor([&] { return line->text().startsWith(QStringLiteral("Serial line: open ")); }))
        << line->text().toStdString();
    // The space after each number is part of the match: "Answers sent 30 " cannot be satisfied by
    // 300.
    EXPECT_TRUE(WaitFor([&] {
        return counts->text().startsWith(QStringLiteral("Datagrams in 30    Commands written 30    "
                                                        "Answers sent 30 "));
    })) << counts->text().toStdString();
    EXPECT_EQ(monitor.Model().rowCount(), 0) << "events from before it opened are not the table's";

    // A total of 31 shows that live events are added to the totals the monitor started from,
    // rather than counted from zero.
    controller.Send("AFTER\r", port);
    ASSERT_TRUE(controller.Next().has_value());
    EXPECT_TRUE(WaitFor([&] { return counts->text().startsWith(QStringLiteral("Datagrams in 31 ")); }))
        << counts->text().toStdString();
}

// The controller the bridge dials: the monitor shows where that connection
// stands, and each change is a row of its own.
TEST(MonitorOfADialledController, ShowsWhereTheConnectionStands)
{
    DeviceSimulator device;
    QTcpServer controller;
    // The server must listen before the configuration is applied, since port 0 lets the system
    // choose and serverPort is known only afterwards. The test never takes the connection itself:
    // the kernel completes it for a listening socket.
    ASSERT_TRUE(controller.listen(QHostAddress::LocalHost, 0));
    BridgeThread bridge;
    TrafficMonitor monitor {bridge, OnPort(device.Path())};
    BridgeConfig config = ConfigOn(OnPort(device.Path()), QHostAddress::LocalHost);
    config.tcp.dialHost = QStringLiteral("127.0.0.1");
    config.tcp.dialPort = controller.serverPort();
    bridge.Apply(config);
    // The controller is dialled once the line has been tried.
    ASSERT_EQ(bridge.OpenLine(), 0);
    auto* line = monitor.findChild<QLabel*>(QStringLiteral("lineState"));
    ASSERT_NE(line, nullptr);
    const QString connected =
        QStringLiteral("TCP connections: 1, connected to 127.0.0.1:%1").arg(controller.serverPort());
    EXPECT_TRUE(WaitFor([&] { return line->text().contains(connected); })) << line->text().toStdString();
    // Other events, such as the line opening, have rows too, so the whole table is searched
    // instead of one fixed row.
    EXPECT_TRUE(WaitFor([&] {
        for (int row = 0; row < monitor.Model().rowCount(); ++row) {
            if (monitor.Model().Header(row).kind == TrafficEvent::Kind::Connection)
                return true;
        }
        return false;
    }));
}

}  // namespace
}  // namespace quillon::test

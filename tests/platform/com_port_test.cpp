/*
 * Runs a real TComPort against a pseudo-terminal or a simulated device and judges it from the far
 * end: the line's termios settings, the bytes that cross it, the errors and the state changes.
 * Each test stores settings before it opens the port, and sets OnReceived only once the port is
 * open. Failures come by two ways: Open and Write throw EComPort, while a device lost from an open
 * port is told through the Failed and LineStateChanged signals. Signal spies are therefore
 * attached before Open, so that they hold the whole sequence of states.
 */
#include "forwarding/failures.h"
#include "platform/com_port.h"
#include "tests/support/device_simulator.h"
#include "tests/support/named_row.h"
#include "tests/support/pty_pair.h"
#include "tests/support/settings.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <memory>

#include <sys/resource.h>
#include <termios.h>

namespace quillon::test {
namespace {

// Turns both outcomes of Open into text, so that one comparison covers them and a failed test
// prints the port's own message. Only EComPort is caught; another exception fails the test.
QString OpenFailure(TComPort& port)
{
    try {
        port.Open();
    } catch (const EComPort& failure) {
        return failure.Message();
    }
    return QStringLiteral("opened");
}

// One row of the table: settings and what termios must then show. The flags are compared under
// cflagMask, so a masked bit missing from cflag must be clear on the line.
struct LineCase : NamedRow {
    TComPortSettings settings;
    speed_t speed;
    tcflag_t cflagMask;
    tcflag_t cflag;
    tcflag_t iflag;  // IXON | IXOFF expected
};

class ComPortLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(ComPortLine, OpenAppliesTheStoredSettingsToTheLine)
{
    PtyPair pty;
    TComPort port;
    // A copy, because the terminal's path is known only at run time and the parameter is const.
    TComPortSettings settings = GetParam().settings;
    settings.Port = pty.Path();
    port.SetSettings(settings);
    ASSERT_EQ(OpenFailure(port), QStringLiteral("opened"));

    const termios line = pty.Attributes();
    EXPECT_EQ(cfgetospeed(&line), GetParam().speed);
    EXPECT_EQ(line.c_cflag & GetParam().cflagMask, GetParam().cflag);
    EXPECT_EQ(line.c_iflag & (IXON | IXOFF), GetParam().iflag);
}

// A pseudo-terminal forces 8 data bits and clears the parity enable flag on
// every change, so those two cannot be observed here; the rest of the frame can.
constexpr tcflag_t kFrame = PARODD | CMSPAR | CSTOPB | CRTSCTS;

// Rows change only what they name; everything else stays at the defaults, which the first row pins
// down. Mark parity shows as PARODD with CMSPAR, since under CMSPAR the odd flag picks mark over
// space.
INSTANTIATE_TEST_SUITE_P(Settings, ComPortLine, ::testing::Values(
    LineCase {{"Defaults9600_8N1"}, {}, B9600, kFrame, 0, 0},
    LineCase {{"HardwareHandshake"}, With([](TComPortSettings& s) {
        // Linux has one flag, CRTSCTS, for both directions, so the row asks for the handshake on
        // both.
        s.FlowControl.OutCTSFlow = true;
        s.FlowControl.ControlRTS = TRTSFlowControl::rtsHandshake;
    }), B9600, kFrame, CRTSCTS, 0},
    LineCase {{"XonXoffBothWays"}, With([](TComPortSettings& s) {
        // The two directions have separate flags: XonXoffOut gives IXON, which obeys the device,
        // and XonXoffIn gives IXOFF, which holds the device back. The next row tells them apart.
        s.FlowControl.XonXoffIn = s.FlowControl.XonXoffOut = true;
    }), B9600, kFrame, 0, IXON | IXOFF},
    LineCase {{"XonXoffInOnly"}, With([](TComPortSettings& s) { s.FlowControl.XonXoffIn = true; }),
        B9600, kFrame, 0, IXOFF},
    LineCase {{"SevenEvenTwo19200"}, With([](TComPortSettings& s) {
        // Of this frame only the two stop bits show on a pseudo-terminal, as CSTOPB; even parity
        // shows no more than a clear PARODD.
        s.BaudRate = TBaudRate::br19200;
        s.DataBits = TDataBits::dbSeven;
        s.Parity = TParityBits::prEven;
        s.StopBits = TStopBits::sbTwoStopBits;
    }), B19200, kFrame, CSTOPB, 0},
    LineCase {{"FiveOddAt110"}, With([](TComPortSettings& s) {
        s.BaudRate = TBaudRate::br110;
        s.DataBits = TDataBits::dbFive;
        s.Parity = TParityBits::prOdd;
    }), B110, kFrame, PARODD, 0},
    LineCase {{"MarkParity"}, With([](TComPortSettings& s) { s.Parity = TParityBits::prMark; }),
        B9600, kFrame, PARODD | CMSPAR, 0},
    LineCase {{"CustomIsTheCustomRate"}, With([](TComPortSettings& s) {
        // 38400 has a termios constant of its own, so the custom rate can be read back with
        // cfgetospeed.
        s.BaudRate = TBaudRate::brCustom;
        s.CustomBaudRate = 38400;
    }), B38400, kFrame, 0, 0}),
    kRowName);

TEST(ComPortOpen, RefusedOpenNamesTheSystemErrorAndLeavesThePortClosed)
{
    struct Case {
        QString port;
        TComFlowControl flow;
        QString message;
    };
    TComFlowControl dsrFlow;
    // This row names a terminal that exists, so the refusal comes from the flow setting: on Linux
    // 95 is EOPNOTSUPP, while 2 in the other row is ENOENT.
    dsrFlow.OutDSRFlow = true;
    PtyPair pty;
    const std::vector<Case> cases = {
        {QStringLiteral("/dev/quillon-no-such-port"), {}, QStringLiteral("Unable to open com port (Error: 2)")},
        {pty.Path(), dsrFlow, QStringLiteral("Unable to open com port (Error: 95)")},
    };
    for (const Case& row : cases) {
        TComPort port;
        TComPortSettings settings;
        settings.Port = row.port;
        settings.FlowControl = row.flow;
        port.SetSettings(settings);
        EXPECT_EQ(OpenFailure(port), row.message) << row.port.toStdString();
        EXPECT_FALSE(port.Connected());
    }
    // With no name at all only the start of the message is fixed; the error number is left open.
    TComPort unnamed;
    unnamed.SetSettings(With([](TComPortSettings& s) { s.Port.clear(); }));
    EXPECT_TRUE(OpenFailure(unnamed).startsWith(QStringLiteral("Unable to open com port (Error: ")));
}

TEST(ComPortClosed, WriteFailsWithPortNotOpen)
{
    TComPort port;
    // Zero bytes are tried too: an empty write to a closed port must fail, not pass as having
    // nothing to do.
    for (int count : {0, 3}) {
        try {
            port.Write(QByteArrayView("ON\r", count));
            ADD_FAILURE() << "write of " << count << " bytes to a closed port succeeded";
        } catch (const EComPort& failure) {
            EXPECT_EQ(failure.Message(), QStringLiteral("Port Not Open"));
        }
    }
}

TEST(ComPortWrite, DeadlineIsOneSecondAndATenthPerByte)
{
    // For 2048 bytes that is 1000 + 2048 * 100 = 205800 ms, so the deadline is not capped at this
    // size.
    const std::vector<std::pair<qsizetype, qint64>> cases = {{1, 1100}, {6, 1600}, {2048, 205800}};
    for (const auto& [bytes, deadline] : cases)
        EXPECT_EQ(WriteDeadlineMs(bytes), deadline) << bytes << " bytes";
}

TEST(ComPortWrite, HeldWriteGivesUpAtItsDeadlineAndItsRestNeverReachesTheDevice)
{
    PtyPair pty;
    TComPort port;
    port.SetSettings(With([&](TComPortSettings& s) {
        s.Port = pty.Path();
        // Makes the terminal obey the device's XOFF; without it the write below would go through
        // at once.
        s.FlowControl.XonXoffOut = true;
    }));
    port.Open();
    // XOFF holds the line. The terminal handles its input in order but in
    // its own time, so the byte after it tells when the hold is in force.
    QByteArray received;
    port.OnReceived = [&](const QByteArray& bytes) { received += bytes; };
    // The escape ends at M because M is no hex digit; a letter from A to F there would become part
    // of the number.
    pty.DeviceWrites("\x13M");
    // Exactly "M" also shows that the XOFF was taken by the terminal and not passed on as data.
    ASSERT_TRUE(WaitFor([&] { return received == "M"; }));
    QElapsedTimer held;
    held.start();
    try {
        port.Write("HELLO\r");
        ADD_FAILURE() << "a write to a held line passed as sent";
    } catch (const EComPort& failure) {
        EXPECT_EQ(failure.Message(), QStringLiteral("Write timed out: 0 of 6 bytes sent"));
    }
    // A write may not give up before its time; how much later it does is
    // the machine's business.
    EXPECT_GE(held.elapsed(), WriteDeadlineMs(6));
    pty.DeviceWrites("\x11");  // XON
    // Sent once the line is free again. Were any of HELLO still queued, it would come out ahead of
    // these two bytes and the comparison below would fail.
    port.Write("B\r");
    QByteArray atDevice;
    ASSERT_TRUE(WaitFor([&] { atDevice += pty.DeviceReads(); return atDevice.size() >= 2; }));
    EXPECT_EQ(atDevice, QByteArray("B\r"));
}

TEST(ComPortReceive, EveryByteArrivesOnceAndInOrder)
{
    PtyPair pty;
    TComPort port;
    port.SetSettings(OnPort(pty.Path()));
    port.Open();
    QByteArray received;
    port.OnReceived = [&](const QByteArray& bytes) {
        EXPECT_FALSE(bytes.isEmpty());
        received += bytes;
    };
    QByteArray sent;
    // All 256 values include zero, CR, XON, XOFF and the terminal's control characters, so a line
    // that translated or swallowed any of them would be caught.
    for (int i = 0; i < 256; ++i)
        sent.append(char(i));
    pty.DeviceWrites(sent);
    // Waits for at least as many bytes as were sent, so that a repeated byte shows as a difference
    // below and not as a timeout.
    ASSERT_TRUE(WaitFor([&] { return received.size() >= sent.size(); }));
    EXPECT_EQ(received, sent);
}

// User and system time of the whole process, all threads included, so only the difference between
// two calls means anything.
double ProcessCpuSeconds()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

QList<SerialLineState> States(const QSignalSpy& spy)
{
    QList<SerialLineState> states;
    for (const QList<QVariant>& event : spy)
        states.append(event.at(0).value<SerialLineState>());
    return states;
}

TEST(ComPortDeviceGone, UnpluggingGivesOneFailureClosesThePortAndGoesIdle)
{
    DeviceSimulator device;
    TComPort port;
    QSignalSpy failures(&port, &TComPort::Failed);
    QSignalSpy lines(&port, &TComPort::LineStateChanged);
    port.SetSettings(OnPort(device.Path()));
    port.Open();
    port.OnReceived = [](const QByteArray&) {};

    device.Unplug();
    ASSERT_TRUE(WaitFor([&] { return !port.Connected(); })) << "the port stayed open";

    // Let the event loop run for a while: a port left reporting its error
    // would spin a core and repeat the failure.
    const double cpuBefore = ProcessCpuSeconds();
    QElapsedTimer idle;
    idle.start();
    RunEventLoopFor(1000);
    const double cpuUsed = ProcessCpuSeconds() - cpuBefore;
    std::printf("CPU used over %lld ms after unplugging: %.3f s\n", idle.elapsed(), cpuUsed);
    // A loop spinning on one core would use about a full second here; 0.2 leaves room for ordinary
    // work.
    EXPECT_LT(cpuUsed, 0.2);

    // ASSERT, not EXPECT, because front() below needs an entry.
    ASSERT_EQ(failures.size(), 1);
    const QString message = failures.front().at(0).toString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^ReadFile function failed \\(Error: \\d+\\)$")).match(message).hasMatch())
        << message.toStdString();
    EXPECT_EQ(States(lines), (QList {SerialLineState::Open, SerialLineState::Lost}));
    EXPECT_EQ(lines.back().at(1).toString(), message) << "the loss does not say why";
}

// The port is named by a link, as udev names an adapter by its serial
// number: the device behind it changes, the name the user picked does not.
TEST(ComPortDeviceGone, PortReopensQuietlyWhenTheDeviceComesBack)
{
    QTemporaryDir folder;
    const QString link = folder.filePath(QStringLiteral("instrument"));
    // The old link is removed first because QFile::link does not replace an existing file. A
    // failed ASSERT leaves only the lambda, not the test.
    auto plugIn = [&](const DeviceSimulator& device) {
        QFile::remove(link);
        ASSERT_TRUE(QFile::link(device.Path(), link));
    };

    auto first = std::make_unique<DeviceSimulator>();
    plugIn(*first);
    TComPort port;
    QSignalSpy failures(&port, &TComPort::Failed);
    QSignalSpy lines(&port, &TComPort::LineStateChanged);
    port.SetSettings(OnPort(link));
    port.Open();
    port.OnReceived = [](const QByteArray&) {};

    // The name goes with the device, as udev removes it, so that a retry
    // cannot meet another test's terminal under the freed number.
    first->Unplug();
    QFile::remove(link);
    ASSERT_TRUE(WaitFor([&] { return !port.Connected(); })) << "the port stayed open";
    // Closed but still trying: Connected and Reopening are separate answers, and a lost port gives
    // false and true.
    EXPECT_TRUE(port.Reopening());
    // Several retries find nothing to open; none of them is reported.
    RunEventLoopFor(3 * TComPort::kReopenIntervalMs);
    EXPECT_FALSE(port.Connected());

    DeviceSimulator second;
    plugIn(second);
    // Three intervals give the port several tries after the link is back.
    ASSERT_TRUE(WaitFor([&] { return port.Connected(); }, 3 * TComPort::kReopenIntervalMs))
        << "the port was not reopened";
    EXPECT_FALSE(port.Reopening());
    port.Write("BACK?\r");
    ASSERT_TRUE(second.WaitForReceived(6));
    EXPECT_EQ(second.Received(), QByteArray("BACK?\r"));
    // Still the one failure from the unplugging: neither the failed retries nor the return of the
    // device adds another.
    EXPECT_EQ(failures.size(), 1);
    // The return is told as Reopened, so a listener can tell it from an Open the user asked for.
    EXPECT_EQ(States(lines), (QList {SerialLineState::Open, SerialLineState::Lost, SerialLineState::Reopened}));
}

TEST(ComPortDeviceGone, ClosingOnPurposeStopsTheReopening)
{
    DeviceSimulator device;
    TComPort port;
    QSignalSpy lines(&port, &TComPort::LineStateChanged);
    port.SetSettings(OnPort(device.Path()));
    port.Open();
    device.Unplug();
    // Close must wait until the loss is noticed; an earlier one would close an open port and Lost
    // would be missing from the states.
    ASSERT_TRUE(WaitFor([&] { return port.Reopening(); }));
    // The port is already shut here, yet Close still has work to do: it ends the retries and tells
    // Closed.
    port.Close();
    EXPECT_FALSE(port.Reopening());
    EXPECT_EQ(States(lines), (QList {SerialLineState::Open, SerialLineState::Lost, SerialLineState::Closed}));
}

}  // namespace
}  // namespace quillon::test

#include "platform/failures.h"
#include "platform/serial_line.h"
#include "platform/serial_line_os.h"
#include "tests/support/device_simulator.h"
#include "tests/support/idle_cpu.h"
#include "tests/support/named_row.h"
#include "tests/support/pty_pair.h"
#include "tests/support/settings.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

#include <fcntl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

namespace quillon::test {
namespace {

QString OpenFailure(SerialLine& port)
{
    try {
        port.Open();
    } catch (const SerialOpenError& failure) {
        return failure.Message();
    }
    return QStringLiteral("opened");
}

struct LineCase : NamedRow {
    LineSettings settings;
    speed_t speed;
    tcflag_t cflagMask;
    tcflag_t cflag;
    tcflag_t iflag;  // IXON | IXOFF expected
};

class SerialLineSettings : public ::testing::TestWithParam<LineCase> {};

TEST_P(SerialLineSettings, OpenAppliesTheStoredSettingsToTheLine)
{
    PtyPair pty;
    SerialLine port;
    LineSettings settings = GetParam().settings;
    settings.port = pty.Path();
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

INSTANTIATE_TEST_SUITE_P(
    Settings, SerialLineSettings,
    ::testing::Values(
        LineCase {{"Defaults9600_8N1"}, {}, B9600, kFrame, 0, 0},
        LineCase {{"HardwareHandshake"},
                  With([](LineSettings& s) { s.flowControl = QSerialPort::HardwareControl; }),
                  B9600,
                  kFrame,
                  CRTSCTS,
                  0},
        LineCase {{"XonXoffBothWays"},
                  With([](LineSettings& s) { s.flowControl = QSerialPort::SoftwareControl; }),
                  B9600,
                  kFrame,
                  0,
                  IXON | IXOFF},
        LineCase {{"SevenEvenTwo19200"},
                  With([](LineSettings& s) {
                      s.baudRate = 19200;
                      s.dataBits = QSerialPort::Data7;
                      s.parity = QSerialPort::EvenParity;
                      s.stopBits = QSerialPort::TwoStop;
                  }),
                  B19200,
                  kFrame,
                  CSTOPB,
                  0},
        LineCase {{"FiveOddAt110"},
                  With([](LineSettings& s) {
                      s.baudRate = 110;
                      s.dataBits = QSerialPort::Data5;
                      s.parity = QSerialPort::OddParity;
                  }),
                  B110,
                  kFrame,
                  PARODD,
                  0},
        LineCase {{"MarkParity"},
                  With([](LineSettings& s) { s.parity = QSerialPort::MarkParity; }),
                  B9600,
                  kFrame,
                  PARODD | CMSPAR,
                  0},
        LineCase {{"RateOffTheDialogsList"}, With([](LineSettings& s) { s.baudRate = 38400; }), B38400, kFrame, 0, 0}),
    kRowName);

TEST(SerialLineOpen, RefusedOpenNamesTheSystemErrorAndLeavesThePortClosed)
{
    SerialLine missing;
    missing.SetSettings(OnPort(QStringLiteral("/dev/quillon-no-such-port")));
    EXPECT_EQ(OpenFailure(missing), QStringLiteral("Unable to open com port (Error: 2)"));
    EXPECT_FALSE(missing.Connected());
    SerialLine unnamed;
    unnamed.SetSettings(With([](LineSettings& s) { s.port.clear(); }));
    EXPECT_TRUE(OpenFailure(unnamed).startsWith(QStringLiteral("Unable to open com port (Error: ")));
}

TEST(SerialLineClosed, WriteIsRefusedWithPortNotOpen)
{
    SerialLine port;
    for (int count : {0, 3}) {
        const WriteResult result = port.Write(QByteArrayView("ON\r", count), 1);
        EXPECT_EQ(result.outcome, WriteResult::Outcome::Refused) << count << " bytes";
        EXPECT_EQ(result.failure, QStringLiteral("Port Not Open"));
        EXPECT_TRUE(result.lineDown);
    }
}

TEST(SerialLineWrite, DeadlineIsOneSecondAndATenthPerByte)
{
    const std::vector<std::pair<qsizetype, qint64>> cases = {{1, 1100}, {6, 1600}, {2048, 205800}, {65507, 6551700}};
    for (const auto& [bytes, deadline] : cases)
        EXPECT_EQ(WriteDeadlineMs(bytes), deadline) << bytes << " bytes";
}

// A device that stops reading for a while stands in for a slow or
// flow-controlled line: the driver takes part of a command, and what follows
// it on the line must be the rest of that command, never its start again.
TEST(SerialLinePartialWrite, WhatFollowsATakenPartIsTheRestOfTheCommand)
{
    PtyPair pty;
    SerialLine port;
    port.SetSettings(With([&](LineSettings& s) { s.port = pty.Path(); }));
    port.Open();
    std::vector<quint64> finished;
    port.OnWriteFinished = [&](quint64 tag, QByteArrayView) { finished.push_back(tag); };
    QByteArray first(60000, Qt::Uninitialized);
    QByteArray second(60000, Qt::Uninitialized);
    for (qsizetype i = 0; i < first.size(); ++i) {
        first[i] = char(i % 251);
        second[i] = char((i * 7 + 3) % 253);
    }
    port.Write(first, 1);
    ASSERT_EQ(port.Write(second, 2).outcome, WriteResult::Outcome::Queued)
        << "the terminal took both commands whole; nothing here was taken in part";
    QByteArray atDevice;
    ASSERT_TRUE(WaitFor([&] {
        atDevice += pty.DeviceReads();
        return atDevice.size() >= first.size() + second.size() && !finished.empty() && finished.back() == 2;
    })) << atDevice.size()
        << " bytes reached the device";
    EXPECT_EQ(atDevice.size(), first.size() + second.size());
    EXPECT_TRUE(atDevice == first + second) << "the device got other bytes than the two commands in order";
}

// A port on a terminal whose device holds the line with XOFF, recording how
// its queued writes end.
class HeldLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        port.SetSettings(With([&](LineSettings& s) {
            s.port = pty.Path();
            s.flowControl = QSerialPort::SoftwareControl;
        }));
        port.Open();
        port.OnReceived = [&](QByteArrayView bytes) { received += bytes; };
        port.OnWriteFinished = [&](quint64 tag, QByteArrayView) { finished.push_back(tag); };
        port.OnWriteFailed = [&](quint64 tag, const WriteFailure& failure) {
            failed.push_back(tag);
            failures << failure.message;
            lineLost = failure.lineLost;
            droppedBehind = failure.droppedBehind;
        };
        // The terminal handles its input in order but in its own time, so
        // the byte after XOFF tells when the hold is in force.
        pty.DeviceWrites("\x13M");
        ASSERT_TRUE(WaitFor([&] { return received == "M"; }));
        received.clear();
    }

    // Whatever the program wrote that reached the device until `bytes` came.
    QByteArray DeviceGets(qsizetype bytes)
    {
        QByteArray atDevice;
        WaitFor([&] {
            atDevice += pty.DeviceReads();
            return atDevice.size() >= bytes;
        });
        return atDevice;
    }

    PtyPair pty;
    SerialLine port;
    QByteArray received;
    std::vector<quint64> finished;
    std::vector<quint64> failed;
    QStringList failures;
    bool lineLost = false;
    qsizetype droppedBehind = 0;
};

TEST_F(HeldLine, WritesWaitInOrderWithoutHoldingTheCallerAndTheDeviceIsStillHeard)
{
    QElapsedTimer call;
    call.start();
    EXPECT_EQ(port.Write("ONE\r", 1).outcome, WriteResult::Outcome::Queued);
    EXPECT_EQ(port.Write("TWO\r", 2).outcome, WriteResult::Outcome::Queued);
    EXPECT_LT(call.elapsed(), 500) << "a write waited for the held line";
    pty.DeviceWrites("!SAID\r");
    ASSERT_TRUE(WaitFor([&] { return received == "!SAID\r"; })) << "the device was not heard while it held the line";
    EXPECT_TRUE(finished.empty());

    pty.DeviceWrites("\x11");  // XON
    ASSERT_TRUE(WaitFor([&] { return finished.size() == 2; }));
    EXPECT_EQ(finished, (std::vector<quint64> {1, 2}));
    EXPECT_EQ(DeviceGets(8), QByteArray("ONE\rTWO\r"));
    EXPECT_EQ(port.Write("3\r", 3).outcome, WriteResult::Outcome::Taken) << "a free line made a write wait";
    EXPECT_TRUE(failed.empty());
}

TEST_F(HeldLine, EachWriteGivesUpAtItsOwnDeadlineFromItsTurnAndOnlyItsRestIsDropped)
{
    QElapsedTimer held;
    held.start();
    port.Write("HELLO\r", 1);
    port.Write("B\r", 2);
    std::vector<qint64> gaveUp;
    port.OnWriteFailed = [&](quint64 tag, const WriteFailure& failure) {
        gaveUp.push_back(held.elapsed());
        failed.push_back(tag);
        failures << failure.message;
        EXPECT_FALSE(failure.lineLost);
        EXPECT_EQ(failure.droppedBehind, 0);
    };
    ASSERT_TRUE(WaitFor([&] { return failed.size() == 2; }, 2 * int(WriteDeadlineMs(6) + WriteDeadlineMs(2))));
    // A write may not give up before its time; how much later it does is
    // the machine's business.
    EXPECT_GE(gaveUp[0], WriteDeadlineMs(6));
    EXPECT_GE(gaveUp[1], WriteDeadlineMs(6) + WriteDeadlineMs(2)) << "the second write's time ran from the first's";
    EXPECT_EQ(failed, (std::vector<quint64> {1, 2}));
    EXPECT_EQ(failures,
              (QStringList {QStringLiteral("Write timed out: 0 of 6 bytes sent"),
                            QStringLiteral("Write timed out: 0 of 2 bytes sent")}));
    pty.DeviceWrites("\x11");
    EXPECT_NE(port.Write("C\r", 3).outcome, WriteResult::Outcome::Refused);
    EXPECT_EQ(DeviceGets(2), QByteArray("C\r")) << "the rest of a write that gave up reached the device";
}

TEST_F(HeldLine, WhatMayWaitIsBoundedAndTheRefusalNamesTheBound)
{
    port.Write("FIRST\r", 1);
    const QByteArray command(16384, 'x');
    qsizetype queued = 0;
    while (port.Write(command, 2).outcome == WriteResult::Outcome::Queued)
        queued += command.size();
    EXPECT_LE(queued + 6, SerialWriter::kMaxWaitingBytes);
    EXPECT_GT(queued + 6 + command.size(), SerialWriter::kMaxWaitingBytes);
    const WriteResult refused = port.Write(command, 3);
    EXPECT_EQ(refused.failure, QStringLiteral("Command refused: more than 131072 bytes would be waiting for the line"));
    EXPECT_FALSE(refused.lineDown);
    EXPECT_EQ(port.Write("small\r", 4).outcome, WriteResult::Outcome::Queued)
        << "a small command that fits under the bound was refused";
    const qsizetype room = SerialWriter::kMaxWaitingBytes - (queued + 6 + 6);
    EXPECT_EQ(port.Write(QByteArray(room, 'y'), 5).outcome, WriteResult::Outcome::Queued)
        << "the last byte of room was refused";
    EXPECT_EQ(port.Write("z", 6).outcome, WriteResult::Outcome::Refused) << "one byte past the bound was taken";
}

TEST_F(HeldLine, ADeviceLostDuringTheHoldDropsWhatWaitsInOneReport)
{
    QSignalSpy lost(&port, &SerialLine::Failed);
    port.Write("A\r", 1);
    port.Write("B\r", 2);
    port.Write("C\r", 3);
    pty.Unplug();
    ASSERT_TRUE(WaitFor([&] { return !failed.empty(); }));
    EXPECT_EQ(failed, std::vector<quint64> {1});
    EXPECT_TRUE(lineLost);
    EXPECT_EQ(droppedBehind, 2);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^(Read|Write)File function failed \\(Error: \\d+\\)$"))
                    .match(failures.value(0))
                    .hasMatch())
        << failures.value(0).toStdString();
    EXPECT_FALSE(port.Connected());
    RunEventLoopFor(100);
    EXPECT_EQ(lost.size(), 0) << "the loss was told twice";
}

TEST(SerialLineReceive, EveryByteArrivesOnceAndInOrder)
{
    PtyPair pty;
    SerialLine port;
    port.SetSettings(OnPort(pty.Path()));
    port.Open();
    QByteArray received;
    port.OnReceived = [&](QByteArrayView bytes) {
        EXPECT_FALSE(bytes.isEmpty());
        received += bytes;
    };
    QByteArray sent;
    for (int i = 0; i < 256; ++i)
        sent.append(char(i));
    pty.DeviceWrites(sent);
    ASSERT_TRUE(WaitFor([&] { return received.size() >= sent.size(); }));
    EXPECT_EQ(received, sent);
}

// Asked to, QSerialPort leaves the line to the program: what the device
// sends is read once, straight, and none of it waits in Qt's buffer; a
// device that goes away reads as an I/O error.
TEST(SerialLineReceive, TheLineIsReadStraightAndNotByQtToo)
{
    PtyPair pty;
    QSerialPort port(pty.Path());
    ASSERT_TRUE(port.open(QIODevice::ReadWrite));
    ASSERT_TRUE(serial_line_os::TakeOverReading(port)) << "this Qt reads the line itself: requests cost more";
    pty.DeviceWrites("AB");
    QByteArray into(16, '\0');
    QByteArray got;
    int systemError = 0;
    ASSERT_TRUE(WaitFor([&] {
        const qint64 read = serial_line_os::ReadNow(port, into, systemError);
        got += into.first(std::max<qint64>(read, 0));
        return got.size() >= 2;
    }));
    EXPECT_EQ(got, QByteArray("AB"));
    EXPECT_EQ(port.bytesAvailable(), 0);
    pty.Unplug();
    EXPECT_TRUE(WaitFor([&] { return serial_line_os::ReadNow(port, into, systemError) < 0; }));
    EXPECT_EQ(systemError, EIO);
}

QList<SerialLineState> States(const QSignalSpy& spy)
{
    QList<SerialLineState> states;
    for (const QList<QVariant>& event : spy)
        states.append(event.at(0).value<SerialLineState>());
    return states;
}

TEST(SerialLineDeviceGone, UnpluggingGivesOneFailureClosesThePortAndGoesIdle)
{
    DeviceSimulator device;
    SerialLine port;
    QSignalSpy failures(&port, &SerialLine::Failed);
    QSignalSpy lines(&port, &SerialLine::LineStateChanged);
    port.SetSettings(OnPort(device.Path()));
    port.Open();
    port.OnReceived = [](QByteArrayView) {};

    // A reopen try is another test's business: none may land in the second
    // this one watches.
    port.SetReopenInterval(3600000);
    device.Unplug();
    ASSERT_TRUE(WaitFor([&] { return !port.Connected(); })) << "the port stayed open";

    // Let the event loop run for a while: a port left reporting its error
    // would spin a core and repeat the failure.
    const double share = CpuShareWhileIdle(OwnCpuSeconds);
    std::printf("share of a core used after unplugging: %.3f\n", share);
    EXPECT_LT(share, kIdleCpuShare);

    ASSERT_EQ(failures.size(), 1);
    const QString message = failures.front().at(0).toString();
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^ReadFile function failed \\(Error: \\d+\\)$")).match(message).hasMatch())
        << message.toStdString();
    EXPECT_EQ(States(lines), (QList {SerialLineState::Open, SerialLineState::Lost}));
    EXPECT_EQ(lines.back().at(1).toString(), message) << "the loss does not say why";
}

// The port is named by a link, as udev names an adapter by its serial
// number: the device behind it changes, the name the user picked does not.
// Tries of an absent port come this often here, so that several of them
// take a fraction of a second.
constexpr int kFastReopenMs = 50;

TEST(SerialLineDeviceGone, PortReopensQuietlyWhenTheDeviceComesBack)
{
    QTemporaryDir folder;
    const QString link = folder.filePath(QStringLiteral("instrument"));
    auto plugIn = [&](const DeviceSimulator& device) {
        QFile::remove(link);
        ASSERT_TRUE(QFile::link(device.Path(), link));
    };

    auto first = std::make_unique<DeviceSimulator>();
    plugIn(*first);
    SerialLine port;
    QSignalSpy failures(&port, &SerialLine::Failed);
    QSignalSpy lines(&port, &SerialLine::LineStateChanged);
    port.SetSettings(With([&](LineSettings& s) {
        s.port = link;
        s.baudRate = 19200;
        s.stopBits = QSerialPort::TwoStop;
        s.flowControl = QSerialPort::SoftwareControl;
    }));
    port.SetReopenInterval(kFastReopenMs);
    port.Open();
    port.OnReceived = [](QByteArrayView) {};

    // The name goes with the device, as udev removes it, so that a retry
    // cannot meet another test's terminal under the freed number.
    first->Unplug();
    QFile::remove(link);
    ASSERT_TRUE(WaitFor([&] { return !port.Connected(); })) << "the port stayed open";
    EXPECT_TRUE(port.Reopening());
    // Several retries find nothing to open; none of them is reported.
    RunEventLoopFor(5 * kFastReopenMs);
    EXPECT_FALSE(port.Connected());

    DeviceSimulator second;
    plugIn(second);
    ASSERT_TRUE(WaitFor([&] { return port.Connected(); })) << "the port was not reopened";
    EXPECT_FALSE(port.Reopening());
    // The terminal's settings belong to the terminal: the new device's must
    // be the ones asked for at the first open.
    const int line = ::open(qPrintable(second.Path()), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios reopened {};
    ASSERT_EQ(::tcgetattr(line, &reopened), 0);
    ::close(line);
    EXPECT_EQ(cfgetospeed(&reopened), speed_t(B19200));
    EXPECT_EQ(reopened.c_cflag & CSTOPB, tcflag_t(CSTOPB));
    EXPECT_EQ(reopened.c_iflag & (IXON | IXOFF), tcflag_t(IXON | IXOFF));
    port.Write("BACK?\r", 1);
    ASSERT_TRUE(second.WaitForReceived(6));
    EXPECT_EQ(second.Received(), QByteArray("BACK?\r"));
    EXPECT_EQ(failures.size(), 1);
    EXPECT_EQ(States(lines), (QList {SerialLineState::Open, SerialLineState::Lost, SerialLineState::Reopened}));
}

TEST(SerialLineDeviceGone, ClosingOnPurposeStopsTheReopening)
{
    DeviceSimulator device;
    SerialLine port;
    QSignalSpy lines(&port, &SerialLine::LineStateChanged);
    port.SetSettings(OnPort(device.Path()));
    port.Open();
    device.Unplug();
    ASSERT_TRUE(WaitFor([&] { return port.Reopening(); }));
    port.Close();
    EXPECT_FALSE(port.Reopening());
    EXPECT_EQ(States(lines), (QList {SerialLineState::Open, SerialLineState::Lost, SerialLineState::Closed}));
}

// A lock file naming a live program of ours is removed only when the port
// can be opened and locked here, which proves no program of ours holds it:
// a port that cannot even be opened proves nothing, and its lock stays.
TEST(SerialLineLockFile, ALockIsKeptWhenThePortCannotBeOpenedToProveItFree)
{
    QTemporaryDir folder;
    const QString location = folder.filePath(QStringLiteral("no-such-port"));
    const QString lock = QDir::tempPath() + QStringLiteral("/LCK..") + QString(location).replace(u'/', u'_');
    {
        QFile file(lock);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::number(QCoreApplication::applicationPid()).rightJustified(10) + "\nQuillon\n");
    }
    serial_line_os::RemoveLockOfNoHolder(location, QStringLiteral("Quillon"));
    EXPECT_TRUE(QFile::exists(lock)) << "the lock of a port no one could look at was removed";

    PtyPair device;
    const QString free = QDir::tempPath() + QStringLiteral("/LCK..") + device.Path().mid(5).replace(u'/', u'_');
    ASSERT_TRUE(QFile::rename(lock, free));
    serial_line_os::RemoveLockOfNoHolder(device.Path(), QStringLiteral("Quillon"));
    EXPECT_FALSE(QFile::exists(free)) << "a port no program of ours holds kept a lock naming one";
    QFile::remove(free);
}

}  // namespace
}  // namespace quillon::test

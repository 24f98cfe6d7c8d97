// The built program on a line whose device holds it with XOFF, as printers,
// slow controllers and RS-485 converters do while they work: everything
// else goes on during the hold, and what waits is written afterwards.
#include "tests/support/headless_test.h"
#include "tests/support/pty_pair.h"
#include "tests/support/udp_client.h"
#include "tests/support/wait.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quillon::test {
namespace {

constexpr char kXoff = 0x13;
constexpr char kXon = 0x11;

class HeldByTheDevice : public HeadlessProgramTest {
protected:
    QStringList Arguments(const QStringList& more = {}) const
    {
        return HeadlessProgramTest::Arguments(device.Path(), QStringList {"--flow", "software"} + more);
    }
    // What reached the device until it has at least `bytes`, or the deadline.
    QByteArray DeviceGets(qsizetype bytes)
    {
        QByteArray atDevice;
        WaitFor([&] {
            atDevice += device.DeviceReads();
            return atDevice.size() >= bytes;
        });
        return atDevice;
    }
    QByteArray LogText() const
    {
        QFile file(log);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // The device takes a command and holds the line. Its answer after XOFF,
    // once the controller has it, shows that the terminal took the XOFF.
    void Hold()
    {
        controller.Send("HOLD\r", port);
        ASSERT_EQ(DeviceGets(5), QByteArray("HOLD\r"));
        device.DeviceWrites(QByteArray(1, kXoff) + "!HOLDING\r");
        ASSERT_EQ(controller.Next(), QByteArray("!HOLDING\r\r"));
    }

    PtyPair device;
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("traffic.log"));
    UdpClient other {QHostAddress(QStringLiteral("127.0.0.2"))};
};

TEST_F(HeldByTheDevice, AnswersDatagramsAndTheLogGoOnAndWaitingCommandsFollowInOrder)
{
    HeadlessQuillon program(Arguments({QStringLiteral("--log"), log}));
    ASSERT_TRUE(program.WaitForLine(QStringLiteral("opened "))) << program.Said();
    Hold();

    const QByteArray longCommand = QByteArray(199, 'L') + '\r';
    controller.Send(longCommand, port);
    device.DeviceWrites("!EARLIER\r");
    EXPECT_EQ(controller.Next(1000), QByteArray("!EARLIER\r\r")) << "the answer waited for the held write";

    other.Send("SECOND\r", port);
    EXPECT_TRUE(WaitFor([&] { return LogText().contains("\tdatagram in\t127.0.0.2:"); }, 1000))
        << "the log waited for the held write:\n"
        << LogText().toStdString();
    EXPECT_TRUE(device.DeviceReads().isEmpty()) << "a held line was written to";

    device.DeviceWrites(QByteArray(1, kXon));
    EXPECT_EQ(DeviceGets(longCommand.size() + 7), longCommand + "SECOND\r");
    device.DeviceWrites("!TO SECOND\r");
    EXPECT_EQ(other.Next(), QByteArray("!TO SECOND\r\r"));
    program.Terminate();
    EXPECT_EQ(program.WaitForExit(), 0);
    EXPECT_EQ(program.CountLines(QStringLiteral("failure")), 0) << program.Said();
}

// One at a time, a command whose write runs out of time is reported and
// the next one goes out with its own deadline; its answer reaches its asker.
TEST_F(HeldByTheDevice, OneAtATimeAHeldWriteRunsOutAndTheQueueMovesOn)
{
    HeadlessQuillon program(Arguments({QStringLiteral("--one-at-a-time")}));
    ASSERT_TRUE(program.WaitForLine(QStringLiteral("opened "))) << program.Said();
    Hold();
    controller.Send("A\r", port);
    other.Send("B\r", port);
    ASSERT_TRUE(program.WaitForLine(QStringLiteral("failure: Write timed out: 0 of 2 bytes sent"), 5000))
        << program.Said();
    device.DeviceWrites(QByteArray(1, kXon));
    EXPECT_EQ(DeviceGets(2), QByteArray("B\r"));
    device.DeviceWrites("!RB\r");
    EXPECT_EQ(other.Next(), QByteArray("!RB\r\r"));
}

TEST_F(HeldByTheDevice, ADeviceLostDuringTheHoldSaysHowManyCommandsWereDropped)
{
    // The lost terminal's number soon goes to another test's device: the
    // program must not try the path again and take that line.
    QProcessEnvironment once;
    once.insert(QStringLiteral("QUILLON_REOPEN_INTERVAL_MS"), QStringLiteral("600000"));
    HeadlessQuillon program(Arguments({QStringLiteral("--log"), log}), once);
    ASSERT_TRUE(program.WaitForLine(QStringLiteral("opened "))) << program.Said();
    Hold();
    for (const QByteArray command : {"A\r", "B\r", "C\r"})
        controller.Send(command, port);
    ASSERT_TRUE(WaitFor([&] { return LogText().count("\tdatagram in\t") == 4; }));
    device.Unplug();
    EXPECT_TRUE(
        program.WaitForLine(QStringLiteral("File function failed (Error: 5) (2 more waiting commands were dropped)")))
        << program.Said();
    EXPECT_TRUE(program.WaitForLine(QStringLiteral("lost "))) << program.Said();
}

}  // namespace
}  // namespace quillon::test

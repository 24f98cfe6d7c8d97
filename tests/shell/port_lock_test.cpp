// The serial port's lock ends with the program that held it, however it
// ended: a start after a kill always opens the port.
#include "tests/support/device_simulator.h"
#include "tests/support/headless_test.h"
#include "tests/support/udp_client.h"

#include <QCoreApplication>
#include <QFile>
#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace quillon::test {
namespace {

class PortLock : public HeadlessProgramTest {
protected:
    void ExpectAnswered(HeadlessQuillon& program)
    {
        ASSERT_TRUE(program.WaitForLine(QStringLiteral("opened "))) << program.Said();
        controller.Send("LOCKED\r", port);
        EXPECT_EQ(controller.Next(), QByteArray("!LOCKED\r\r"));
    }

    QTemporaryDir folder;
    DeviceSimulator device;
};

// A killed instance's lock file names its process id. Process ids come
// round again, and when a later Quillon (one that holds no port) gets that
// id, the lock looked held for as long as that one ran.
TEST_F(PortLock, ALockNamingALiveQuillonThatDoesNotHoldThePortIsNoLock)
{
    HeadlessQuillon bystander({"--headless", "--port", folder.filePath(QStringLiteral("absent")), "--udp-port",
                               QString::number(FreeUdpPort())});
    ASSERT_TRUE(bystander.WaitForLine(QStringLiteral("listening on")));
    const QString lock = QStringLiteral("/var/lock/LCK..") + device.Path().mid(5).replace(u'/', u'_');
    {
        QFile file(lock);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << lock.toStdString();
        file.write(QStringLiteral("%1\nQuillon\n%2\n").arg(bystander.Pid()).arg(QSysInfo::machineHostName()).toUtf8());
    }
    HeadlessQuillon program(Arguments(device.Path()));
    ExpectAnswered(program);
    QFile::remove(lock);
}

// A lock of another program that still runs is that program's business:
// it is left, and the port waited for.
TEST_F(PortLock, ALockOfAnotherLiveProgramIsKept)
{
    const QString lock = QStringLiteral("/var/lock/LCK..") + device.Path().mid(5).replace(u'/', u'_');
    {
        QFile file(lock);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << lock.toStdString();
        file.write(QStringLiteral("%1\n%2\n%3\n")
                       .arg(QCoreApplication::applicationPid())
                       .arg(QCoreApplication::applicationName(), QSysInfo::machineHostName())
                       .toUtf8());
    }
    HeadlessQuillon program(Arguments(device.Path()));
    EXPECT_TRUE(program.WaitForLine(QStringLiteral("waiting for "))) << program.Said();
    EXPECT_TRUE(QFile::exists(lock));
    EXPECT_EQ(program.CountLines(QStringLiteral("opened ")), 0);
    QFile::remove(lock);
}

TEST_F(PortLock, AStartAfterAKillOpensThePort)
{
    {
        HeadlessQuillon killed(Arguments(device.Path()));
        ExpectAnswered(killed);
        ::kill(pid_t(killed.Pid()), SIGKILL);
        EXPECT_NE(killed.WaitForExit(), 0);
    }
    HeadlessQuillon next(Arguments(device.Path()));
    ExpectAnswered(next);
}

// Two programs never share a port, whatever the one that came second may
// do: even root, whom the terminal's exclusive mode does not stop.
TEST_F(PortLock, ASecondProgramOnAHeldPortWaitsForIt)
{
    HeadlessQuillon first(Arguments(device.Path()));
    ExpectAnswered(first);
    const QString lock = QStringLiteral("/var/lock/LCK..") + device.Path().mid(5).replace(u'/', u'_');
    QFile::remove(lock);  // as a cleaner of /var/lock might
    HeadlessQuillon second({"--headless", "--port", device.Path(), "--udp-port", QString::number(FreeUdpPort())});
    EXPECT_TRUE(second.WaitForLine(QStringLiteral("waiting for "))) << second.Said();
    EXPECT_EQ(second.CountLines(QStringLiteral("opened ")), 0);
}

}  // namespace
}  // namespace quillon::test

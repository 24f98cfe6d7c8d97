#include "tests/support/device_simulator.h"
#include "tests/support/running_quillon.h"
#include "tests/support/udp_client.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace quillon::test {
namespace {

constexpr quint16 kCommandPort = 7777;

class EndToEnd : public ::testing::Test {
protected:
    // Without the X server nothing below can run; RunningQuillon has said why.
    void SetUp() override { ASSERT_TRUE(program.Display().IsOpen()); }

    RunningQuillon program;
    UdpClient controller;
};

TEST_F(EndToEnd, UserAcceptsTheFirstPortAndCommandsAreAnsweredUntilTheWindowIsClosed)
{
    DeviceSimulator device({QStringLiteral("--mode"), QStringLiteral("bytes")});
    const unsigned long window = program.StartAndAcceptSetup(device);
    ASSERT_NE(window, 0UL);
    XDisplay& x = program.Display();
    EXPECT_EQ(x.Geometry(window), QRect(411, 204, 281, 97));

    for (const QByteArray command : {"ON", "OFF", "STATUS?"}) {
        controller.Send(command + "\rignored", kCommandPort);
        EXPECT_EQ(controller.Next(), "!" + command + "\r\r");
    }
    // The device reports what it read on a pipe of its own, which may lag
    // behind its answer.
    device.WaitForReceived(15);
    EXPECT_EQ(device.Received(), QByteArray("ON\rOFF\rSTATUS?\r"));
    RunningQuillon::Save(x.Screenshot(x.Geometry(window)), "main-window.png");

    x.ClickCloseBox(window);
    program.ExpectCleanExit();
}

TEST_F(EndToEnd, TerminationSignalClosesTheWindowWithExitCodeZero)
{
    DeviceSimulator device;
    ASSERT_NE(program.StartAndAcceptSetup(device), 0UL);
    controller.Send("PING?\r", kCommandPort);
    EXPECT_EQ(controller.Next(), QByteArray("!PING?\r\r"));
    program.Process().terminate();
    program.ExpectCleanExit();
}

// A port the system does not list, given with --port, is the one the Setup
// dialog offers and OK opens; the settings file keeps the user's comments,
// order and other settings, only the chosen ones written in their places.
TEST_F(EndToEnd, AnUnlistedPortGivenIsOpenedAndTheSettingsFileKeepsWhatTheUserWrote)
{
    DeviceSimulator device;
    QTemporaryDir folder;
    const QString config = folder.filePath(QStringLiteral("quillon.conf"));
    QFile file(config);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("# the scale in room 4\nbaud=9600\n\n; answers slowly\nanswer-timeout=500\n");
    file.close();
    const unsigned long window = program.StartAndAcceptSetup(device, {"--port", device.Path(), "--config", config});
    ASSERT_NE(window, 0UL);
    controller.Send("PING?\r", kCommandPort);
    EXPECT_EQ(controller.Next(), QByteArray("!PING?\r\r"));
    program.Display().ClickCloseBox(window);
    program.ExpectCleanExit();

    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().toStdString(),
              ("# the scale in room 4\nbaud=9600\n\n; answers slowly\nanswer-timeout=500\nport=" + device.Path()
               + "\ndata-bits=8\nstop-bits=1\nparity=none\nflow=none\n")
                  .toStdString());
}

// SIGTERM at the Setup dialog, or SIGINT at the message that the port
// cannot be opened: the program ends at once, with 0, as closing the window
// ends it.
TEST_F(EndToEnd, AStopAskedForAtTheStartsDialogsEndsItWithZero)
{
    DeviceSimulator device;
    program.Start(device);
    ASSERT_TRUE(program.WaitForWindow(QStringLiteral("Setup")));
    program.Process().terminate();
    program.ExpectCleanExit();
}

TEST_F(EndToEnd, AnInterruptAtTheMessageThatThePortCannotBeOpenedEndsItWithZero)
{
    DeviceSimulator device;
    program.Start(device, {"--port", "/dev/quillon-no-such-port", "--no-setup"});
    ASSERT_TRUE(program.WaitForWindow(QStringLiteral("Quillon")));
    ::kill(pid_t(program.Pid()), SIGINT);
    program.ExpectCleanExit();
    EXPECT_FALSE(program.Display().FindWindow(QStringLiteral("Quillon V1.0"))) << "the window showed after the stop";
}

}  // namespace
}  // namespace quillon::test

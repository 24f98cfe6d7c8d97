// The traffic monitor and the traffic log of the built program on a real X
// server: opened from the window, fed a few hundred mixed events, its console
// used by keyboard. The screenshot it saves is the one in the README.
#include "tests/support/device_simulator.h"
#include "tests/support/running_quillon.h"
#include "tests/support/udp_client.h"
#include "tests/support/wait.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quillon::test {
namespace {

constexpr quint16 kCommandPort = 7777;
const QString kMonitorTitle = QStringLiteral("Quillon traffic monitor");

class Monitor : public ::testing::Test {
protected:
    // Without the X server nothing below can run; RunningQuillon has said why.
    void SetUp() override { ASSERT_TRUE(program.Display().IsOpen()); }

    QByteArray LogText() const
    {
        QFile file(log);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    RunningQuillon program;
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("traffic.log"));
};

TEST_F(Monitor, OpensFromTheWindowsShortcutAndLeavesTheWindowAsItWas)
{
    DeviceSimulator device;
    const unsigned long window = program.StartAndAcceptSetup(device);
    ASSERT_NE(window, 0UL);
    XDisplay& x = program.Display();
    EXPECT_FALSE(x.FindWindow(kMonitorTitle).has_value()) << "opened without being asked";
    x.PressKeys(window, {"Control_L", "t"});
    ASSERT_TRUE(program.WaitForWindow(kMonitorTitle).has_value());
    EXPECT_EQ(x.Geometry(window), QRect(411, 204, 281, 97));
    x.ClickCloseBox(window);
    program.ExpectCleanExit();
}

TEST_F(Monitor, ShowsMixedTrafficLogsItAndSendsFromItsConsole)
{
    DeviceSimulator device;
    const unsigned long window = program.StartAndAcceptSetup(device,
                                                             {QStringLiteral("--monitor"), QStringLiteral("--log"), log,
                                                              QStringLiteral("--allow"), QStringLiteral("127.0.0.1")});
    ASSERT_NE(window, 0UL);
    const std::optional<unsigned long> monitor = program.WaitForWindow(kMonitorTitle);
    ASSERT_TRUE(monitor.has_value());

    UdpClient controller;
    UdpClient stranger(QHostAddress(QStringLiteral("127.0.0.2")));
    for (int i = 0; i < 300; ++i) {
        const QByteArray command = "READ" + QByteArray::number(i);
        controller.Send(command + '\r', kCommandPort);
        ASSERT_EQ(controller.Next(), "!" + command + "\r\r");
        if (i % 100 == 0)
            stranger.Send("STOP\r", kCommandPort);
    }
    controller.Send("NO END", kCommandPort);
    XDisplay& x = program.Display();
    x.Type(*monitor, "id");
    x.PressKey(*monitor, "Return");
    ASSERT_TRUE(WaitFor([&] { return device.Received().endsWith("id\r"); })) << "the console's command did not arrive";
    EXPECT_FALSE(controller.Next(300).has_value()) << "the console's answer went to the controller";

    ASSERT_TRUE(WaitFor([&] { return LogText().contains("\tanswer out\tconsole\t5\t!id␍␍\t"); }))
        << LogText().right(500).toStdString();
    // The monitor has the last events too, and shows them at its next
    // refresh, at most half a second on; unless that came already.
    const QImage logged = x.Screenshot(x.Geometry(*monitor));
    WaitFor([&] { return x.Screenshot(x.Geometry(*monitor)) != logged; }, 1000);
    const QByteArray text = LogText();
    EXPECT_EQ(text.count("\tanswer out\t127.0.0.1:"), 300);
    EXPECT_EQ(text.count("\trefused\t127.0.0.2:"), 3);
    EXPECT_TRUE(text.contains("\tdatagram in\t127.0.0.1:" + QByteArray::number(controller.Port()) + "\t6\tNO END\t"));
    EXPECT_EQ(QFileInfo(log).permissions()
                  & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFileDevice::Permissions());
    EXPECT_TRUE(device.Received().startsWith("READ0\r"));

    RunningQuillon::Save(x.Screenshot(x.Geometry(*monitor)), "traffic-monitor.png");
    x.ClickCloseBox(window);
    program.ExpectCleanExit();
}

}  // namespace
}  // namespace quillon::test

#include "tests/support/device_simulator.h"
#include "tests/support/udp_client.h"
#include "tests/support/wait.h"
#include "tests/support/x_display.h"

#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

#include <unistd.h>

namespace quillon::test {
namespace {

constexpr quint16 kCommandPort = 7777;
constexpr int kStartDeadlineMs = 15000;

// Runs in a private mount namespace, so nothing below is seen outside it:
// the simulator's terminal takes the place of /dev/ttyS0 (the first port the
// program offers), and lock files go to a fresh tmpfs so a stale one from an
// earlier run cannot block the port. The real /dev/ttyS0 may be the
// machine's console, so the program starts only once the device behind the
// path is known to be the terminal.
const char* const kPlacePtyAsTtyS0 = R"sh(
set -e
pty="$1"; program="$2"
mount --bind "$pty" /dev/ttyS0
if [ "$(stat -L -c %t:%T /dev/ttyS0)" != "$(stat -L -c %t:%T "$pty")" ]; then
  echo "/dev/ttyS0 is not the simulator's terminal; not starting" >&2
  exit 97
fi
mount -t tmpfs quillon-locks "$(readlink -f /var/lock)"
exec "$program"
)sh";

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(::geteuid(), 0U) << "the end-to-end test needs root for a private mount namespace (unshare -m)";
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "the end-to-end test runs under xvfb-run";
        ASSERT_TRUE(x.IsOpen()) << "cannot open the X display " << qgetenv("DISPLAY").toStdString();
        QDir().mkpath(QStringLiteral(QUILLON_TEST_OUTPUT_DIR));
    }

    void TearDown() override
    {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished();
        }
    }

    // Starts the program with the simulator behind ttyS0 and answers the
    // setup dialog with Enter, as a user accepting the first port would.
    unsigned long StartAndAcceptSetup(const DeviceSimulator& device)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(QStringLiteral("unshare"),
                      {QStringLiteral("-m"), QStringLiteral("--"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                       QString::fromLatin1(kPlacePtyAsTtyS0), QStringLiteral("sh"), device.Path(),
                       QStringLiteral(QUILLON_EXECUTABLE)});
        EXPECT_TRUE(program.waitForStarted()) << program.errorString().toStdString();

        const auto setup = WaitForWindow(QStringLiteral("Setup"));
        if (!setup)
            return 0;
        Save(x.Screenshot(x.Geometry(*setup)), "setup-dialog.png");
        x.PressKey(*setup, "Return");
        return WaitForWindow(QStringLiteral("Quillon V1.0")).value_or(0);
    }

    std::optional<unsigned long> WaitForWindow(const QString& title)
    {
        std::optional<unsigned long> window;
        WaitFor([&] {
            window = x.FindWindow(title);
            return window.has_value() || program.state() == QProcess::NotRunning;
        }, kStartDeadlineMs);
        EXPECT_TRUE(window.has_value()) << "no window titled " << title.toStdString();
        return window;
    }

    static void Save(const QImage& picture, const char* name)
    {
        const QString path = QStringLiteral(QUILLON_TEST_OUTPUT_DIR) + u'/' + QLatin1String(name);
        EXPECT_TRUE(picture.save(path)) << path.toStdString();
    }

    void ExpectCleanExit()
    {
        ASSERT_TRUE(WaitFor([&] { return program.state() == QProcess::NotRunning; })) << "the program did not end";
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0);
    }

    XDisplay x;
    QProcess program;
    UdpClient controller;
};

TEST_F(EndToEnd, UserAcceptsTheFirstPortAndCommandsAreAnsweredUntilTheWindowIsClosed)
{
    DeviceSimulator device({QStringLiteral("--mode"), QStringLiteral("bytes")});
    const unsigned long window = StartAndAcceptSetup(device);
    ASSERT_NE(window, 0UL);
    EXPECT_EQ(x.Geometry(window), QRect(411, 204, 281, 97));

    for (const QByteArray command : {"ON", "OFF", "STATUS?"}) {
        controller.Send(command + "\rignored", kCommandPort);
        EXPECT_EQ(controller.Next(), "!" + command + "\r\r");
    }
    EXPECT_EQ(device.Received(), QByteArray("ON\rOFF\rSTATUS?\r"));
    Save(x.Screenshot(x.Geometry(window)), "main-window.png");

    x.ClickCloseBox(window);
    ExpectCleanExit();
}

TEST_F(EndToEnd, TerminationSignalClosesTheWindowWithExitCodeZero)
{
    DeviceSimulator device;
    ASSERT_NE(StartAndAcceptSetup(device), 0UL);
    controller.Send("PING?\r", kCommandPort);
    EXPECT_EQ(controller.Next(), QByteArray("!PING?\r\r"));
    program.terminate();
    ExpectCleanExit();
}

}  // namespace
}  // namespace quillon::test

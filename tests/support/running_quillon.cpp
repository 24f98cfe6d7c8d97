/*
 * Starts the built program on the test's X display through the run-on-pty tool, drives its windows
 * and reads its state from /proc. Start or StartAndAcceptSetup has to come first, because PlugIn,
 * HoldsDevice, ResidentKiB and CpuSeconds find the process by Pid(). Failed checks are recorded as
 * test failures while the calls carry on, so callers still have to look at results such as 0,
 * false or -1.
 */
#include "tests/support/running_quillon.h"

#include "tests/support/wait.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace quillon::test {

namespace {

constexpr int kStartDeadlineMs = 15000;

QString Tool(const char* name)
{
    return QStringLiteral(QUILLON_TOOLS_DIR "/") + QLatin1String(name);
}

}  // namespace

RunningQuillon::RunningQuillon()
{
    EXPECT_EQ(::geteuid(), 0U) << "the program runs in a private mount namespace (unshare -m), which needs root";
    EXPECT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "these tests run under xvfb-run";
    EXPECT_TRUE(x_.IsOpen()) << "cannot open the X display " << qgetenv("DISPLAY").toStdString();
    QDir().mkpath(QStringLiteral(QUILLON_TEST_OUTPUT_DIR));
}

RunningQuillon::~RunningQuillon()
{
    // A test that stops halfway leaves the program running, so it is killed and waited for before
    // program_ itself is destroyed.
    if (program_.state() != QProcess::NotRunning) {
        program_.kill();
        program_.waitForFinished();
    }
}

unsigned long RunningQuillon::StartAndAcceptSetup(const DeviceSimulator& device, const QStringList& arguments)
{
    Start(device, arguments);
    const auto setup = WaitForWindow(QStringLiteral("Setup"));
    if (!setup)
        return 0;
    // The picture has to come before the key press, since Return closes the dialog.
    Save(x_.Screenshot(x_.Geometry(*setup)), "setup-dialog.png");
    x_.PressKey(*setup, "Return");
    return WaitForWindow(QStringLiteral("Quillon V1.0")).value_or(0);
}

void RunningQuillon::Start(const DeviceSimulator& device, const QStringList& arguments)
{
    // The copy keeps DISPLAY and the rest of the test's environment. The platform is forced to xcb
    // because an inherited one such as offscreen would open no X windows to find.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    program_.setProcessEnvironment(environment);
    program_.setProcessChannelMode(QProcess::ForwardedChannels);
    program_.start(Tool("run-on-pty"), QStringList {device.Path(), QStringLiteral(QUILLON_EXECUTABLE)} + arguments);
    EXPECT_TRUE(program_.waitForStarted()) << program_.errorString().toStdString();
}

std::optional<unsigned long> RunningQuillon::WaitForWindow(const QString& title)
{
    std::optional<unsigned long> window;
    // The wait also ends once the program has exited, so a crash at start fails at once and not
    // after 15 seconds.
    WaitFor(
        [&] {
            window = x_.FindWindow(title);
            return window.has_value() || program_.state() == QProcess::NotRunning;
        },
        kStartDeadlineMs);
    EXPECT_TRUE(window.has_value()) << "no window titled " << title.toStdString();
    return window;
}

bool RunningQuillon::PlugIn(const DeviceSimulator& device)
{
    // The terminal is placed from within the program's own mount namespace (-m with its pid),
    // since a mount made outside would not show there. A tool that fails, crashes or cannot be
    // started gives a non-zero status and so false.
    const int status = QProcess::execute(QStringLiteral("nsenter"),
                                         {QStringLiteral("-t"), QString::number(Pid()), QStringLiteral("-m"),
                                          QStringLiteral("--"), Tool("place-pty-as-ttyS0"), device.Path()});
    return status == 0;
}

quint64 RunningQuillon::DeviceNumber(const QString& path)
{
    struct stat status {};
    // 0 means the path could not be examined. Ordinary files have st_rdev 0 as well, which is why
    // HoldsDevice never matches on 0.
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return 0;
    return status.st_rdev;
}

bool RunningQuillon::HoldsDevice(quint64 number) const
{
    const QDir descriptors(QStringLiteral("/proc/%1/fd").arg(Pid()));
    // Without QDir::System the listing would leave out descriptors that lead to devices, the very
    // ones looked for.
    for (const QString& entry : descriptors.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        if (number != 0 && DeviceNumber(descriptors.filePath(entry)) == number)
            return true;
    }
    return false;
}

long RunningQuillon::ResidentKiB() const
{
    QFile status(QStringLiteral("/proc/%1/status").arg(Pid()));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
        // From "VmRSS:    5120 kB" the cut after six characters and the trim leave "5120 kB",
        // whose first word gives 5120.
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').front().toLong();
    }
    return -1;
}

double RunningQuillon::CpuSeconds() const
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(Pid()));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    // Fields after the command name, which may hold spaces: utime is the
    // 12th and stime the 13th of them.
    const QByteArray line = stat.readAll();
    // The last ')' ends the command name even if the name holds one itself. "42 (a b) S 1" is cut
    // to "S 1", so index 0 is the process state. The sum is in clock ticks: 250 ticks at 100 a
    // second are 2.5 seconds.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}

void RunningQuillon::Save(const QImage& picture, const char* name)
{
    const QString path = QStringLiteral(QUILLON_TEST_OUTPUT_DIR) + u'/' + QLatin1String(name);
    EXPECT_TRUE(picture.save(path)) << path.toStdString();
}

void RunningQuillon::ExpectCleanExit()
{
    // The assertion leaves this method when the program still runs, as it has no exit status or
    // code to check yet.
    ASSERT_TRUE(WaitFor([&] { return program_.state() == QProcess::NotRunning; })) << "the program did not end";
    EXPECT_EQ(program_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program_.exitCode(), 0);
}

}  // namespace quillon::test

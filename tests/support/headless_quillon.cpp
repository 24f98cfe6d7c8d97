#include "tests/support/headless_quillon.h"

#include "tests/support/wait.h"

#include <QTcpServer>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

#include <sys/prctl.h>

namespace quillon::test {

quint16 FreeUdpPort()
{
    QUdpSocket probe;
    EXPECT_TRUE(probe.bind(QHostAddress::AnyIPv4, 0));
    return probe.localPort();
}

quint16 FreeTcpPort()
{
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress::AnyIPv4, 0));
    return probe.serverPort();
}

HeadlessQuillon::HeadlessQuillon(const QStringList& arguments, const QProcessEnvironment& added)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("QUILLON_REOPEN_INTERVAL_MS"), QString::number(kTestReopenIntervalMs));
    environment.insert(added);
    process_.setProcessEnvironment(environment);
    // A test that crashes or is killed ends the program with it, rather than
    // leave it holding a pseudo-terminal's lock for the next test.
    process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    process_.start(QStringLiteral(QUILLON_EXECUTABLE), arguments);
    EXPECT_TRUE(process_.waitForStarted()) << process_.errorString().toStdString();
}

void HeadlessQuillon::Interrupt()
{
    ::kill(pid_t(process_.processId()), SIGINT);
}

// Ended as a service manager ends it, so that it lets go of its serial
// port's lock file: one left behind names a process id that a later process
// of the same name may get, and the port would then seem taken.
HeadlessQuillon::~HeadlessQuillon()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished();
    }
}

bool HeadlessQuillon::WaitForLine(const QString& text, int deadlineMs)
{
    return WaitFor([&] { return CountLines(text) > 0; }, deadlineMs);
}

int HeadlessQuillon::CountLines(const QString& text)
{
    Collect();
    return int(std::count_if(lines_.begin(), lines_.end(), [&](const QString& line) { return line.contains(text); }));
}

const QStringList& HeadlessQuillon::Lines()
{
    Collect();
    return lines_;
}

int HeadlessQuillon::WaitForExit()
{
    if (!WaitFor([&] { return process_.state() == QProcess::NotRunning; }))
        return -1;
    Collect();
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
}

void HeadlessQuillon::Collect()
{
    pending_ += process_.readAllStandardError();
    for (qsizetype end; (end = pending_.indexOf('\n')) >= 0; pending_.remove(0, end + 1))
        lines_.append(QString::fromUtf8(pending_.left(end)));
}

}  // namespace quillon::test

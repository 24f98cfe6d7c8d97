/*
 * Runs the simulator as a child process and learns about it from its standard output. The first
 * line is the terminal's path, which the constructor reads before anything else can take it. Later
 * lines starting with "rx " carry received bytes in hex, and ReadReports gathers them into
 * received_ whenever Received or WaitForReceived asks.
 */
#include "tests/support/device_simulator.h"

#include "tests/support/wait.h"

#include <gtest/gtest.h>

namespace quillon::test {

DeviceSimulator::DeviceSimulator(const QStringList& arguments)
{
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral(QUILLON_DEVICE_SIM), arguments);
    if (!process_.waitForStarted(kDefaultDeadlineMs)) {
        ADD_FAILURE() << "device simulator did not start: " << process_.errorString().toStdString();
        return;
    }
    // An early exit ends the wait too, so a simulator that fails at once does not cost the full
    // deadline.
    WaitFor([this] { return process_.canReadLine() || process_.state() != QProcess::Running; });
    path_ = QString::fromLocal8Bit(process_.readLine()).trimmed();
    if (path_.isEmpty())
        ADD_FAILURE() << "device simulator printed no terminal path";
}

DeviceSimulator::~DeviceSimulator()
{
    Unplug();
}

void DeviceSimulator::ReadReports()
{
    // A read may end in the middle of a line, so the rest waits for the next call: "rx 4944" and
    // then "3F0D\n" give "ID?\r" only once the newline is in.
    partialLine_ += process_.readAllStandardOutput();
    qsizetype end;
    while ((end = partialLine_.indexOf('\n')) >= 0) {
        const QByteArray line = partialLine_.left(end);
        partialLine_.remove(0, end + 1);
        if (line.startsWith("rx "))
            received_ += QByteArray::fromHex(line.mid(3));
    }
}

const QByteArray& DeviceSimulator::Received()
{
    ReadReports();
    return received_;
}

bool DeviceSimulator::WaitForReceived(qsizetype bytes, int deadlineMs)
{
    return WaitFor([&] { return Received().size() >= bytes; }, deadlineMs);
}

void DeviceSimulator::Unplug()
{
    EndProcess(process_);
}

}  // namespace quillon::test

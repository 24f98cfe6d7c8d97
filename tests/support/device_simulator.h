#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStringList>

namespace quillon::test {

// The device simulator from tools/ running as a child process.
class DeviceSimulator {
public:
    // Starts it with `arguments` and waits until its terminal is ready.
    explicit DeviceSimulator(const QStringList& arguments = {});
    ~DeviceSimulator();

    const QString& Path() const { return path_; }
    // Every byte that has reached the device so far.
    const QByteArray& Received();
    bool WaitForReceived(qsizetype bytes, int deadlineMs = 5000);
    // Ends the simulator, which closes the terminal's master side.
    void Unplug();
    qint64 Pid() const { return process_.processId(); }

private:
    void ReadReports();

    QProcess process_;
    QString path_;
    QByteArray received_;
    QByteArray partialLine_;
};

}  // namespace quillon::test

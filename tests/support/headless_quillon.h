#pragma once

#include <QProcess>
#include <QStringList>

#include <string>

namespace quillon::test {

// A UDP port nobody listens on just now.
quint16 FreeUdpPort();
// A TCP port nobody listens on just now.
quint16 FreeTcpPort();

// How often the program under test tries an absent port: a test that
// watches several tries waits a fraction of a second for them.
inline constexpr int kTestReopenIntervalMs = 50;

// The built program without DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM, as
// a service manager starts it, its standard error kept line by line. It
// tries an absent port every kTestReopenIntervalMs.
class HeadlessQuillon {
public:
    // `environment` adds to (or replaces in) the test's own environment.
    explicit HeadlessQuillon(const QStringList& arguments, const QProcessEnvironment& environment = {});
    ~HeadlessQuillon();

    // Waits for a line of standard error that holds `text`.
    bool WaitForLine(const QString& text, int deadlineMs = 5000);
    int CountLines(const QString& text);
    const QStringList& Lines();
    // Everything it said, one line each, for a failed assertion to show.
    std::string Said() { return Lines().join(u'\n').toStdString(); }
    // The exit code once it has ended, or -1.
    int WaitForExit();
    bool Running() const { return process_.state() != QProcess::NotRunning; }
    void Terminate() { process_.terminate(); }
    qint64 Pid() const { return process_.processId(); }
    // As Ctrl+C in the terminal it was started from.
    void Interrupt();
    QString Output() { return QString::fromUtf8(process_.readAllStandardOutput()); }

private:
    void Collect();

    QProcess process_;
    QByteArray pending_;
    QStringList lines_;
};

}  // namespace quillon::test

#pragma once

#include "shell/window/traffic_monitor.h"
#include "traffic/monitor_stream.h"

#include <QLocalSocket>
#include <QObject>

#include <memory>

namespace quillon {

// The traffic monitor on a program running elsewhere on this machine
// (usually a service), through its control socket: its events and counters
// as they come, and a console whose commands go into that program's bridge.
class AttachedMonitor : public QObject {
    Q_OBJECT
public:
    explicit AttachedMonitor(QString path);
    ~AttachedMonitor() override;

    // Connects and asks to be attached; empty on success, or one line that
    // says why not.
    QString Attach();
    // The monitor once the program has said what line it serves; none
    // before.
    TrafficMonitor* Monitor() const { return monitor_.get(); }

signals:
    // The program would not serve this monitor, or did not answer as one
    // of ours: `why` in one line. No monitor was shown.
    void refused(const QString& why);

private:
    void Read();
    void Lost();
    void Send(const QByteArray& command);

    QString path_;
    bool refused_ = false;
    QLocalSocket socket_;
    monitor_stream::Reader reader_;
    std::unique_ptr<TrafficMonitor> monitor_;
};

// `Quillon --attach PATH`: runs the attached monitor until its window is
// closed (0), or prints why it cannot attach (1).
int RunAttached(int& argc, char** argv, const QString& path);

}  // namespace quillon

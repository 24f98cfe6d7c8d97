#pragma once

#include "bridge/bridge_thread.h"
#include "platform/line_settings.h"
#include "traffic/traffic_text.h"

#include <QFile>
#include <QObject>
#include <QThread>

#include <functional>

namespace quillon {

// The bridge's events as lines in a file (see TrafficLines), the file
// rotated by size: FILE, then FILE.1 (the newest old one) to FILE.N-1. It is
// created readable by its owner only. A device or a pipe is written to and
// never rotated. The first failure to open or write it is reported once and
// ends the logging; nothing else is affected.
class TrafficLog : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kDefaultMaxBytes = 10 * 1024 * 1024;
    static constexpr int kDefaultFiles = 5;

    TrafficLog(QString path, LineSettings line, qint64 maxBytes = kDefaultMaxBytes,
               int files = kDefaultFiles);
    ~TrafficLog() override;

    // Opens the file, so that one that cannot be written is told at once.
    void Start();
    // Writes a batch and hands it to the system, so a line is in the file
    // within a batch's time of the event.
    void Write(const quillon::TrafficBatch& batch);

signals:
    void stopped(const QString& message);

private:
    bool Open();
    bool WriteOut(QByteArrayView bytes);
    bool Rotate();
    void Stop(const QString& what);

    QString path_;
    TrafficLines lines_;
    qint64 maxBytes_;
    int files_;
    QFile file_;
    // Kept here: asking the file for its size is a system call per line.
    qint64 fileBytes_ = 0;
    bool rotates_ = false;
    QByteArray text_;  // a batch's lines, kept for its capacity
    bool stopped_ = false;
};

// A TrafficLog on a thread of its own, fed by `bridge`: the disk never
// holds up the bridge or a window. `stopped` runs on `context`'s thread.
class TrafficLogThread {
public:
    TrafficLogThread(BridgeThread& bridge, const QString& path, const LineSettings& line,
                     const QObject* context, std::function<void(const QString&)> stopped,
                     qint64 maxBytes = TrafficLog::kDefaultMaxBytes, int files = TrafficLog::kDefaultFiles);
    // Writes every batch handed over so far, then ends the thread.
    ~TrafficLogThread();
    TrafficLogThread(const TrafficLogThread&) = delete;
    TrafficLogThread& operator=(const TrafficLogThread&) = delete;

private:
    QThread thread_;
    TrafficLog* log_;
};

}  // namespace quillon

#pragma once

#include "bridge/bridge_thread.h"
#include "traffic/rotating_file.h"

#include <QObject>
#include <QThread>

#include <functional>
#include <memory>

namespace quillon {

// The bridge's events written as records of some kind (a log's lines, a
// capture's packets) to a RotatingFile, on a thread of the file's own. The
// first failure to open or write is reported once and ends the writing;
// nothing else is affected.
class BatchFile : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kDefaultMaxBytes = 10 * 1024 * 1024;
    static constexpr int kDefaultFiles = 5;

    // What the file is called in a report ("traffic log") and the option
    // that names it ("--log").
    struct Names {
        QString what;
        QString option;
        QString stopped;  // "Logging has stopped"
    };

    BatchFile(Names names, QString path, qint64 maxBytes, int files, RotatingFile::Start start, QByteArray header = {});

    // Opens the file, so that one that cannot be written is told at once.
    void Start();
    // Writes a batch and hands it to the system, so an event is in the file
    // within a batch's time of happening.
    void Write(const quillon::TrafficBatch& batch);

signals:
    void stopped(const QString& message);

protected:
    // The event's record, at the end of `out`; none for an event the file
    // does not keep.
    virtual void AppendRecord(const TrafficEvent& event, QByteArrayView bytes, QByteArray& out) = 0;

private:
    bool Open();
    void Stop(const QString& what);

    Names names_;
    RotatingFile file_;
    QByteArray records_;  // a batch's records, kept for its capacity
    bool stopped_ = false;
};

// A BatchFile on a thread of its own, fed by `bridge` with `detail`: the
// disk never holds up the bridge or a window. `stopped` runs on `context`'s
// thread.
class BatchFileThread {
public:
    BatchFileThread(BridgeThread& bridge, std::unique_ptr<BatchFile> file, TrafficDetail detail, const QObject* context,
                    std::function<void(const QString&)> stopped);
    // Writes every batch handed over so far, then ends the thread.
    ~BatchFileThread();
    BatchFileThread(const BatchFileThread&) = delete;
    BatchFileThread& operator=(const BatchFileThread&) = delete;

private:
    QThread thread_;
    BatchFile* file_;
};

}  // namespace quillon

#pragma once

#include "bridge/bridge_thread.h"

#include <QObject>
#include <QThread>

#include <functional>
#include <memory>

namespace quillon {

// The bridge's events written to a file of some kind (a log, a capture) on
// a thread of the file's own. The first failure to open or write is
// reported once and ends the writing; nothing else is affected.
class BatchFile : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kDefaultMaxBytes = 10 * 1024 * 1024;
    static constexpr int kDefaultFiles = 5;

    // Opens the file, so that one that cannot be written is told at once.
    virtual void Start() = 0;
    // Writes a batch and hands it to the system, so an event is in the
    // file within a batch's time of happening.
    virtual void Write(const quillon::TrafficBatch& batch) = 0;

signals:
    void stopped(const QString& message);
};

// A BatchFile on a thread of its own, fed by `bridge` with `detail`: the
// disk never holds up the bridge or a window. `stopped` runs on `context`'s
// thread.
class BatchFileThread {
public:
    BatchFileThread(BridgeThread& bridge, std::unique_ptr<BatchFile> file, TrafficDetail detail,
                    const QObject* context, std::function<void(const QString&)> stopped);
    // Writes every batch handed over so far, then ends the thread.
    ~BatchFileThread();
    BatchFileThread(const BatchFileThread&) = delete;
    BatchFileThread& operator=(const BatchFileThread&) = delete;

private:
    QThread thread_;
    BatchFile* file_;
};

}  // namespace quillon

/*
 * Writes traffic batches to a rotating file on a thread of its own. The bridge hands each batch to
 * Write, which formats it into one buffer and passes that to the file. The first failure to open,
 * write or rotate ends the writing for good and is reported once.
 */
#include "traffic/batch_file.h"

#include <utility>

namespace quillon {

BatchFile::BatchFile(Names names, QString path, qint64 maxBytes, int files, RotatingFile::Start start,
                     QByteArray header)
    : names_(std::move(names)), file_(std::move(path), maxBytes, files, start, std::move(header))
{
    setObjectName(names_.what);
}

bool BatchFile::Open()
{
    if (file_.Open())
        return true;
    Stop(QStringLiteral("cannot be opened"));
    return false;
}

void BatchFile::Start()
{
    if (!stopped_ && !file_.IsOpen())
        Open();
}

void BatchFile::Write(const TrafficBatch& batch)
{
    if (stopped_ || (!file_.IsOpen() && !Open()))
        return;
    records_.resize(0);
    for (qsizetype i = 0; i < batch.size(); ++i) {
        const qsizetype start = records_.size();
        AppendRecord(batch.Header(i), batch.Bytes(i), records_);
        // A record is never split between two files. With 300 bytes buffered and a record of 80
        // that no longer fits, the 300 go to the old file, and the 80 stay in the buffer to begin
        // the next.
        if (file_.WouldOverflow(start, records_.size() - start)) {
            if (!file_.Write(records_.first(start)) || !file_.Rotate())
                return Stop(QStringLiteral("cannot be written"));
            records_.remove(0, start);
        }
    }
    if (!file_.Write(records_))
        Stop(QStringLiteral("cannot be written"));
}

void BatchFile::Stop(const QString& what)
{
    if (stopped_)
        return;
    stopped_ = true;
    // Taken before Close, which might change the error.
    const QString reason = file_.ErrorString();
    file_.Close();
    const QString advice = file_.OutOfRoom() ? QStringLiteral("Make room or choose another %1 file").arg(names_.option)
                                             : QStringLiteral("Choose another %1 file").arg(names_.option);
    emit stopped(QStringLiteral("The %1 %2 %3: %4. %5; the bridge runs on. %6, then start Quillon again.")
                     .arg(names_.what, file_.Path(), what, reason, names_.stopped, advice));
}

BatchFileThread::BatchFileThread(BridgeThread& bridge, std::unique_ptr<BatchFile> file, TrafficDetail detail,
                                 const QObject* context, std::function<void(const QString&)> stopped)
    : file_(file.release())
{
    thread_.setObjectName(file_->objectName());
    file_->moveToThread(&thread_);
    QObject::connect(&thread_, &QThread::finished, file_, &QObject::deleteLater);
    QObject::connect(file_, &BatchFile::stopped, context, std::move(stopped));
    thread_.start();
    // Queued after the connection above and before the bridge is observed, so a failed open is
    // reported and the file opens ahead of the first batch.
    QMetaObject::invokeMethod(file_, &BatchFile::Start, Qt::QueuedConnection);
    bridge.Observe(detail, file_, &BatchFile::Write);
}

BatchFileThread::~BatchFileThread()
{
    // Batches already queued are written before this call is taken.
    QMetaObject::invokeMethod(
        file_, [] {}, Qt::BlockingQueuedConnection);
    // The file object is deleted as the thread finishes, so file_ must not be used after this. The
    // destructor must run on another thread, or the blocking call above would deadlock.
    thread_.quit();
    thread_.wait();
}

}  // namespace quillon

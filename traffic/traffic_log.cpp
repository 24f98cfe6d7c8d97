#include "traffic/traffic_log.h"

#include <QFileInfo>

#include <utility>

namespace quillon {

TrafficLog::TrafficLog(QString path, LineSettings line, qint64 maxBytes, int files)
    : path_(std::move(path)), lines_(std::move(line)), maxBytes_(maxBytes), files_(files)
{
}

TrafficLog::~TrafficLog() = default;

bool TrafficLog::Open()
{
    file_.setFileName(path_);
    if (file_.open(QIODevice::WriteOnly | QIODevice::Append, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        fileBytes_ = file_.size();
        // Renaming /dev/null or a pipe someone reads from would take it away
        // from everyone else.
        rotates_ = QFileInfo(path_).isFile();
        return true;
    }
    Stop(QStringLiteral("cannot be opened"));
    return false;
}

void TrafficLog::Start()
{
    if (!stopped_ && !file_.isOpen())
        Open();
}

void TrafficLog::Write(const TrafficBatch& batch)
{
    if (stopped_ || (!file_.isOpen() && !Open()))
        return;
    text_.resize(0);
    for (qsizetype i = 0; i < batch.size(); ++i) {
        const qsizetype start = text_.size();
        lines_.AppendLine(batch.Header(i), batch.Bytes(i), text_);
        if (rotates_ && fileBytes_ + text_.size() > maxBytes_ && fileBytes_ + start > 0) {
            if (!WriteOut(text_.first(start)) || !Rotate())
                return Stop(QStringLiteral("cannot be written"));
            text_.remove(0, start);
        }
    }
    if (!WriteOut(text_))
        Stop(QStringLiteral("cannot be written"));
}

bool TrafficLog::WriteOut(QByteArrayView bytes)
{
    fileBytes_ += bytes.size();
    return file_.write(bytes.data(), bytes.size()) == bytes.size() && file_.flush();
}

// The oldest file goes, each other one moves up a number, and a new file
// starts.
bool TrafficLog::Rotate()
{
    file_.close();
    QFile::remove(path_ + u'.' + QString::number(files_ - 1));
    for (int i = files_ - 2; i >= 1; --i)
        QFile::rename(path_ + u'.' + QString::number(i), path_ + u'.' + QString::number(i + 1));
    if (files_ > 1)
        QFile::rename(path_, path_ + QStringLiteral(".1"));
    else
        QFile::remove(path_);
    return Open();
}

void TrafficLog::Stop(const QString& what)
{
    if (stopped_)
        return;
    stopped_ = true;
    const QString reason = file_.errorString();
    file_.close();
    emit stopped(QStringLiteral("The traffic log %1 %2: %3. Logging has stopped; the bridge runs on. Make room "
                                "or choose another --log file, then start Quillon again.")
                     .arg(path_, what, reason));
}

TrafficLogThread::TrafficLogThread(BridgeThread& bridge, const QString& path, const LineSettings& line,
                                   const QObject* context, std::function<void(const QString&)> stopped,
                                   qint64 maxBytes, int files)
    : log_(new TrafficLog(path, line, maxBytes, files))
{
    thread_.setObjectName(QStringLiteral("traffic log"));
    log_->moveToThread(&thread_);
    QObject::connect(&thread_, &QThread::finished, log_, &QObject::deleteLater);
    QObject::connect(log_, &TrafficLog::stopped, context, std::move(stopped));
    thread_.start();
    QMetaObject::invokeMethod(log_, &TrafficLog::Start, Qt::QueuedConnection);
    bridge.Observe(TrafficDetail::Every, log_, &TrafficLog::Write);
}

TrafficLogThread::~TrafficLogThread()
{
    // Batches already queued are written before this call is taken.
    QMetaObject::invokeMethod(log_, [] {}, Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
}

}  // namespace quillon

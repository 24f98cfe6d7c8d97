#include "traffic/batch_file.h"

namespace quillon {

BatchFileThread::BatchFileThread(BridgeThread& bridge, std::unique_ptr<BatchFile> file, TrafficDetail detail,
                                 const QObject* context, std::function<void(const QString&)> stopped)
    : file_(file.release())
{
    thread_.setObjectName(file_->objectName());
    file_->moveToThread(&thread_);
    QObject::connect(&thread_, &QThread::finished, file_, &QObject::deleteLater);
    QObject::connect(file_, &BatchFile::stopped, context, std::move(stopped));
    thread_.start();
    QMetaObject::invokeMethod(file_, &BatchFile::Start, Qt::QueuedConnection);
    bridge.Observe(detail, file_, &BatchFile::Write);
}

BatchFileThread::~BatchFileThread()
{
    // Batches already queued are written before this call is taken.
    QMetaObject::invokeMethod(file_, [] {}, Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
}

}  // namespace quillon

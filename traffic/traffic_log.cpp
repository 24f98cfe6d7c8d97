#include "traffic/traffic_log.h"

#include <utility>

namespace quillon {

TrafficLog::TrafficLog(QString path, LineSettings line, qint64 maxBytes, int files)
    : file_(std::move(path), maxBytes, files, RotatingFile::Start::Appending), lines_(std::move(line))
{
    setObjectName(QStringLiteral("traffic log"));
}

bool TrafficLog::Open()
{
    if (file_.Open())
        return true;
    Stop(QStringLiteral("cannot be opened"));
    return false;
}

void TrafficLog::Start()
{
    if (!stopped_ && !file_.IsOpen())
        Open();
}

void TrafficLog::Write(const TrafficBatch& batch)
{
    if (stopped_ || (!file_.IsOpen() && !Open()))
        return;
    text_.resize(0);
    for (qsizetype i = 0; i < batch.size(); ++i) {
        const qsizetype start = text_.size();
        lines_.AppendLine(batch.Header(i), batch.Bytes(i), text_);
        if (file_.WouldOverflow(start, text_.size() - start)) {
            if (!file_.Write(text_.first(start)) || !file_.Rotate())
                return Stop(QStringLiteral("cannot be written"));
            text_.remove(0, start);
        }
    }
    if (!file_.Write(text_))
        Stop(QStringLiteral("cannot be written"));
}

void TrafficLog::Stop(const QString& what)
{
    if (stopped_)
        return;
    stopped_ = true;
    const QString reason = file_.ErrorString();
    file_.Close();
    emit stopped(QStringLiteral("The traffic log %1 %2: %3. Logging has stopped; the bridge runs on. Make room "
                                "or choose another --log file, then start Quillon again.")
                     .arg(file_.Path(), what, reason));
}

}  // namespace quillon

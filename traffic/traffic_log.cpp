/*
 * Turns each event into a line of a size-limited, rotating file, using one TrafficLines for the
 * whole log so that its cached second carries over between records.
 */
#include "traffic/traffic_log.h"

#include <utility>

namespace quillon {

TrafficLog::TrafficLog(QString path, LineSettings line, qint64 maxBytes, int files)
    : BatchFile({QStringLiteral("traffic log"), QStringLiteral("--log"), QStringLiteral("Logging has stopped")},
                std::move(path), maxBytes, files, RotatingFile::Start::Appending),
      lines_(std::move(line))
{
}

void TrafficLog::AppendRecord(const TrafficEvent& event, QByteArrayView bytes, QByteArray& out)
{
    lines_.AppendLine(event, bytes, out);
}

}  // namespace quillon

#pragma once

#include "platform/line_settings.h"
#include "traffic/batch_file.h"
#include "traffic/traffic_text.h"

namespace quillon {

// The bridge's events as lines in a file (see TrafficLines), appended to
// the file a run before left.
class TrafficLog : public BatchFile {
    Q_OBJECT
public:
    TrafficLog(QString path, LineSettings line, qint64 maxBytes = kDefaultMaxBytes, int files = kDefaultFiles);

private:
    void AppendRecord(const TrafficEvent& event, QByteArrayView bytes, QByteArray& out) override;

    TrafficLines lines_;
};

}  // namespace quillon

#pragma once

#include "platform/line_settings.h"
#include "traffic/batch_file.h"
#include "traffic/rotating_file.h"
#include "traffic/traffic_text.h"

namespace quillon {

// The bridge's events as lines in a file (see TrafficLines), rotated by
// size as a RotatingFile.
class TrafficLog : public BatchFile {
    Q_OBJECT
public:
    TrafficLog(QString path, LineSettings line, qint64 maxBytes = kDefaultMaxBytes, int files = kDefaultFiles);

    void Start() override;
    void Write(const quillon::TrafficBatch& batch) override;

private:
    bool Open();
    void Stop(const QString& what);

    RotatingFile file_;
    TrafficLines lines_;
    QByteArray text_;  // a batch's lines, kept for its capacity
    bool stopped_ = false;
};

}  // namespace quillon

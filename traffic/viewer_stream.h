#pragma once

#include "bridge/traffic_batch.h"
#include "platform/line_settings.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <variant>

namespace quillon {

// What a running program sends an attached viewer over its control socket:
// frames of a 32-bit length and a body. First the line and the protocol it
// serves (so that the viewer words line changes as the program would), then
// the bridge's batches as they come; or, instead of all that, why it will
// not serve.
namespace viewer_stream {

struct Refusal {
    QString why;
};
struct Served {
    LineSettings line;
    QString protocol;
};
using Message = std::variant<Served, TrafficBatch, Refusal>;

void AppendServed(QByteArray& out, const Served& served);
void AppendBatch(QByteArray& out, const TrafficBatch& batch);
void AppendRefusal(QByteArray& out, const QString& why);

// Takes the stream in whatever pieces it arrives and gives back whole
// messages. A frame that cannot be one of ours (too long, or a body that
// does not read) makes the reader fail for good.
class Reader {
public:
    // Longer than any batch: kMaxBatch events of the longest datagram.
    static constexpr qsizetype kMaxFrameBytes = 256 * 1024 * 1024;

    void Add(QByteArrayView bytes);
    // The next whole message, if one has arrived.
    std::optional<Message> Next();
    bool Failed() const { return failed_; }

private:
    QByteArray pending_;
    bool failed_ = false;
};

}  // namespace viewer_stream
}  // namespace quillon

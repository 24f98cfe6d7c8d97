#pragma once

#include "bridge/traffic_batch.h"
#include "platform/line_settings.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <variant>

namespace quillon {

// What a running program sends an attached monitor over its control socket:
// frames of a 32-bit length, a type and a body, every number little-endian.
// First the stream's version with the line and the protocol it serves (so
// that the monitor words line changes as the program would), then the
// bridge's batches as they come; or, instead of all that, the version and
// why it will not serve.
namespace monitor_stream {

// Changes whenever a frame changes: a monitor of another version says so
// rather than misread what it gets.
inline constexpr quint16 kVersion = 5;

struct Refusal {
    QString why;
};
struct Served {
    LineSettings line;
    QString protocol;
};
// The program speaks another version of the stream (0: one too old to say).
struct OtherVersion {
    quint16 version = 0;
};
using Message = std::variant<Served, TrafficBatch, Refusal, OtherVersion>;

void AppendServed(QByteArray& out, const Served& served);
void AppendBatch(QByteArray& out, const TrafficBatch& batch);
void AppendRefusal(QByteArray& out, const QString& why);

// Takes the stream in whatever pieces it arrives and gives back whole
// messages. A frame that cannot be one of ours (too long, or a body that
// does not read) makes the reader fail for good; before the stream's first
// message, that is an OtherVersion, as is a first message of another
// version.
class Reader {
public:
    // Longer than any batch: kMaxBatch events of the longest datagram.
    static constexpr qsizetype kMaxFrameBytes = 256 * 1024 * 1024;

    void Add(QByteArrayView bytes);
    // The next whole message, if one has arrived.
    std::optional<Message> Next();
    bool Failed() const { return failed_; }

private:
    std::optional<Message> Fail();

    QByteArray pending_;
    bool failed_ = false;
    bool greeted_ = false;
};

}  // namespace monitor_stream
}  // namespace quillon

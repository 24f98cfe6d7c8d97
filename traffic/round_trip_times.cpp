#include "traffic/round_trip_times.h"

namespace quillon {

void RoundTripTimes::Take(const TrafficBatch& batch)
{
    for (qsizetype i = 0; i < batch.size(); ++i) {
        const TrafficEvent& event = batch.Header(i);
        if (event.commandId == 0)
            continue;
        if (event.kind == TrafficEvent::Kind::CommandWritten) {
            writtenUs_[event.commandId] = event.usSinceEpoch;
            if (writtenUs_.size() > kMaxWaiting)
                writtenUs_.erase(writtenUs_.begin());
            continue;
        }
        if (event.kind != TrafficEvent::Kind::AnswerSent)
            continue;
        // The first answer to a command ends its round trip; what follows
        // on the same command is the device talking on.
        const auto written = writtenUs_.find(event.commandId);
        if (written == writtenUs_.end())
            continue;
        const double seconds = double(std::max<qint64>(0, event.usSinceEpoch - written->second)) / 1e6;
        writtenUs_.erase(written);
        sumSeconds_ += seconds;
        for (std::size_t b = 0; b < cumulative_.size(); ++b) {
            if (b == kBounds.size() || seconds <= kBounds[b])
                ++cumulative_[b];
        }
    }
}

}  // namespace quillon

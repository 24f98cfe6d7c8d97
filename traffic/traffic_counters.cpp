#include "traffic/traffic_counters.h"

#include "traffic/line_description.h"
#include "traffic/traffic_text.h"

#include <algorithm>

namespace quillon {

void TrafficCounters::Add(const TrafficEvent& event)
{
    using Kind = TrafficEvent::Kind;
    if (event.kind == Kind::CommandWritten) {
        awaiting_.push_back({event.commandId, event.usSinceEpoch});
        if (awaiting_.size() > kCommandsRemembered)
            awaiting_.pop_front();
        return;
    }
    if (event.kind != Kind::AnswerSent)
        return;
    // Ids only grow: commands before this one will not be answered now.
    while (!awaiting_.empty() && awaiting_.front().id < event.commandId)
        awaiting_.pop_front();
    if (awaiting_.empty() || awaiting_.front().id != event.commandId)
        return;
    lastRoundTripUs_ = event.usSinceEpoch - awaiting_.front().atUs;
    awaiting_.pop_front();
    if (roundTrips_.size() < kRoundTripsKept)
        roundTrips_.push_back(*lastRoundTripUs_);
    else
        roundTrips_[nextRoundTrip_] = *lastRoundTripUs_;
    nextRoundTrip_ = (nextRoundTrip_ + 1) % kRoundTripsKept;
}

std::optional<qint64> TrafficCounters::MedianRoundTripUs() const
{
    if (roundTrips_.empty())
        return std::nullopt;
    std::vector<qint64> sorted = roundTrips_;
    const auto middle = sorted.begin() + std::ptrdiff_t(sorted.size() / 2);
    std::nth_element(sorted.begin(), middle, sorted.end());
    return *middle;
}

QString TrafficCounters::LineText(LineSettings line) const
{
    const std::optional<TrafficEvent>& latest = status_.line;
    if (!latest)
        return QStringLiteral("not opened yet");
    line.port = latest->text;
    const QString since = TimeOfDay(latest->usSinceEpoch).left(8);
    switch (latest->line) {
    case SerialLineState::Open:
    case SerialLineState::Reopened: return QStringLiteral("open ") + LineDescription(line);
    case SerialLineState::Waiting:
        return QStringLiteral("waiting for %1 since %2: %3").arg(line.port, since, latest->reason);
    case SerialLineState::Lost:
        return QStringLiteral("lost %1 at %2: %3; trying it again every second").arg(line.port, since, latest->reason);
    case SerialLineState::Closed: return QStringLiteral("closed ") + line.port;
    }
    return {};
}

}  // namespace quillon

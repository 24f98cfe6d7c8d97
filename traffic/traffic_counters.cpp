/*
 * Times each command from its write to its answer and words the state of the serial line. Add
 * takes events in the order they happened and pairs an answer with the waiting command of the same
 * id, and MedianRoundTripUs reads the ring that Add fills. LineText uses only the status last set
 * and the line passed in.
 */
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
    // An answer without a waiting command, such as a second one for the same id, leaves the
    // timings as they were.
    if (awaiting_.empty() || awaiting_.front().id != event.commandId)
        return;
    lastRoundTripUs_ = event.usSinceEpoch - awaiting_.front().atUs;
    awaiting_.pop_front();
    if (roundTrips_.size() < kRoundTripsKept)
        roundTrips_.push_back(*lastRoundTripUs_);
    else
        roundTrips_[nextRoundTrip_] = *lastRoundTripUs_;
    // Until the ring is full this index equals its size; the 1000th answer turns it to 0, the
    // oldest entry, which the next answer overwrites.
    nextRoundTrip_ = (nextRoundTrip_ + 1) % kRoundTripsKept;
}

std::optional<qint64> TrafficCounters::MedianRoundTripUs() const
{
    if (roundTrips_.empty())
        return std::nullopt;
    // Selecting the median reorders the values, so it works on a copy: the ring's order tells
    // which entry is oldest.
    std::vector<qint64> sorted = roundTrips_;
    // For an even count this is the upper of the two middle values: index 2 of four.
    const auto middle = sorted.begin() + std::ptrdiff_t(sorted.size() / 2);
    std::nth_element(sorted.begin(), middle, sorted.end());
    return *middle;
}

QString TrafficCounters::LineText(LineSettings line) const
{
    const std::optional<TrafficEvent>& latest = status_.line;
    if (!latest)
        return QStringLiteral("not opened yet");
    const QString since = latest->lineState == SerialLineState::Open || latest->lineState == SerialLineState::Reopened
        ? QString()
        : TimeOfDay(latest->usSinceEpoch).left(8);
    const std::optional<LineSettings>& inForce = status_.lineInForce;
    QString text = LineStateText(latest->lineState, latest->text, latest->reason, inForce.value_or(line),
                                 LineWords::Standing, since);
    if (inForce)
        text += QStringLiteral(" (configured %1)").arg(LineDescription(line).section(u' ', 1));
    return latest->lineState == SerialLineState::Lost ? text + QStringLiteral("; trying it again until it opens")
                                                      : text;
}

}  // namespace quillon

#include "traffic/traffic_counters.h"

#include "traffic/line_description.h"
#include "traffic/traffic_text.h"

#include <algorithm>

namespace quillon {

void TrafficCounters::Add(const TrafficEvent& event)
{
    using Kind = TrafficEvent::Kind;
    switch (event.kind) {
    case Kind::DatagramReceived: ++counts_.datagramsIn; break;
    case Kind::CommandWritten:
        ++counts_.commandsWritten;
        awaiting_.push_back({event.commandId, event.usSinceEpoch});
        if (awaiting_.size() > kCommandsRemembered)
            awaiting_.pop_front();
        break;
    case Kind::AnswerSent: {
        ++counts_.answersSent;
        // Ids only grow: commands before this one will not be answered now.
        while (!awaiting_.empty() && awaiting_.front().id < event.commandId)
            awaiting_.pop_front();
        if (awaiting_.empty() || awaiting_.front().id != event.commandId)
            break;
        lastRoundTripUs_ = event.usSinceEpoch - awaiting_.front().atUs;
        awaiting_.pop_front();
        if (roundTrips_.size() < kRoundTripsKept)
            roundTrips_.push_back(*lastRoundTripUs_);
        else
            roundTrips_[nextRoundTrip_] = *lastRoundTripUs_;
        nextRoundTrip_ = (nextRoundTrip_ + 1) % kRoundTripsKept;
        break;
    }
    case Kind::AnswerUndelivered: ++counts_.undelivered; break;
    case Kind::DatagramRefused: ++counts_.refused; break;
    case Kind::Failure: ++counts_.failures; break;
    case Kind::SerialLine:
        if (event.line == SerialLineState::Reopened)
            ++counts_.reopens;
        lastLine_ = event;
        break;
    }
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
    if (!lastLine_)
        return QStringLiteral("not opened yet");
    line.port = lastLine_->text;
    const QString since = TimeOfDay(lastLine_->usSinceEpoch).left(8);
    switch (lastLine_->line) {
    case SerialLineState::Open:
    case SerialLineState::Reopened: return QStringLiteral("open ") + LineDescription(line);
    case SerialLineState::Waiting:
        return QStringLiteral("waiting for %1 since %2: %3").arg(line.port, since, lastLine_->reason);
    case SerialLineState::Lost:
        return QStringLiteral("lost %1 at %2: %3; trying it again every second").arg(line.port, since, lastLine_->reason);
    case SerialLineState::Closed: return QStringLiteral("closed ") + line.port;
    }
    return {};
}

}  // namespace quillon

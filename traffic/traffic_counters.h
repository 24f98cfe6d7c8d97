#pragma once

#include "bridge/traffic_event.h"
#include "platform/line_settings.h"

#include <QString>

#include <deque>
#include <optional>
#include <vector>

namespace quillon {

// What the monitor counts since it was opened, from the bridge's events.
struct TrafficCounts {
    qint64 datagramsIn = 0;
    qint64 commandsWritten = 0;
    qint64 answersSent = 0;
    qint64 undelivered = 0;
    qint64 refused = 0;
    qint64 failures = 0;
    qint64 reopens = 0;
};

class TrafficCounters {
public:
    // Round trips are kept for the median over this many answers.
    static constexpr std::size_t kRoundTripsKept = 1000;
    // Commands still waiting for an answer are remembered up to this many.
    static constexpr std::size_t kCommandsRemembered = 1024;

    void Add(const TrafficEvent& event);
    const TrafficCounts& Counts() const { return counts_; }
    // From a command written to the device to the answer that went back for
    // it, in microseconds.
    std::optional<qint64> LastRoundTripUs() const { return lastRoundTripUs_; }
    std::optional<qint64> MedianRoundTripUs() const;
    // The serial line in plain words: "open ttyUSB0 9600 8N1", "waiting for
    // ttyUSB0 since 12:01:33: No such file or directory".
    QString LineText(LineSettings line) const;

private:
    struct Written {
        quint64 id;
        qint64 atUs;
    };
    TrafficCounts counts_;
    std::deque<Written> awaiting_;
    std::vector<qint64> roundTrips_;  // a ring of the latest kRoundTripsKept
    std::size_t nextRoundTrip_ = 0;
    std::optional<qint64> lastRoundTripUs_;
    std::optional<TrafficEvent> lastLine_;
};

}  // namespace quillon

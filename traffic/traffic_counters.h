#pragma once

#include "bridge/bridge_status.h"
#include "platform/line_settings.h"

#include <QString>

#include <deque>
#include <optional>
#include <vector>

namespace quillon {

// What the monitor shows above its table: the bridge's totals and line as
// the latest batch brought them, and the round trips timed from the events
// it has seen.
class TrafficCounters {
public:
    // Round trips are kept for the median over this many answers.
    static constexpr std::size_t kRoundTripsKept = 1000;
    // Commands still waiting for an answer are remembered up to this many.
    static constexpr std::size_t kCommandsRemembered = 1024;

    void Add(const TrafficEvent& event);
    void SetStatus(const BridgeStatus& status) { status_ = status; }
    const BridgeTotals& Counts() const { return status_.totals; }
    const BridgeStatus& Status() const { return status_; }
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
    BridgeStatus status_;
    std::deque<Written> awaiting_;
    std::vector<qint64> roundTrips_;  // a ring of the latest kRoundTripsKept
    std::size_t nextRoundTrip_ = 0;
    std::optional<qint64> lastRoundTripUs_;
};

}  // namespace quillon

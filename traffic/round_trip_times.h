#pragma once

#include "bridge/traffic_batch.h"

#include <QtGlobal>

#include <array>
#include <map>

namespace quillon {

// How long commands took from written to the line to their answer sent,
// gathered into a histogram's buckets as Prometheus keeps them.
class RoundTripTimes {
public:
    // Upper bounds of the buckets in seconds, and one more for the rest.
    static constexpr std::array<double, 13> kBounds {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                     0.1,    0.25,  0.5,    1,     2.5,  5};

    void Take(const TrafficBatch& batch);

    // Counts of round trips no longer than each bound (cumulative), then
    // all of them; and their sum in seconds.
    const std::array<qint64, kBounds.size() + 1>& Cumulative() const { return cumulative_; }
    double SumSeconds() const { return sumSeconds_; }

private:
    // A command that goes unanswered must not be kept for ever.
    static constexpr std::size_t kMaxWaiting = 4096;

    std::map<quint64, qint64> writtenUs_;
    std::array<qint64, kBounds.size() + 1> cumulative_ {};
    double sumSeconds_ = 0;
};

}  // namespace quillon

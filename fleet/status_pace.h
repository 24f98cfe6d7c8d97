#pragma once

#include <QtGlobal>

#include <functional>

namespace quillon {

// When the retained status may go to the broker again: at most once a
// second however fast the line changes it, so that a busy line costs the
// broker and every subscriber one message a second, not one per round trip.
// The clock is handed in so that the rule can be driven without waiting.
class StatusPace {
public:
    static constexpr qint64 kIntervalMs = 1000;

    explicit StatusPace(std::function<qint64()> nowMs);

    // Whether a status may go now; the first may always.
    bool Due() const;
    void Published();

private:
    std::function<qint64()> nowMs_;
    bool published_ = false;
    qint64 lastMs_ = 0;
};

}  // namespace quillon

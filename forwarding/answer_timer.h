#pragma once

#include <chrono>

namespace quillon {

// The forwarding has no clock: whoever owns it starts and stops a timer on
// request and calls Forwarding::AnswerTimedOut when one runs out.
class AnswerTimer {
public:
    virtual ~AnswerTimer() = default;
    virtual void StartWaiting(int ms) = 0;
    virtual void StopWaiting() = 0;
};

// Likewise for the silence that ends an answer: restarted at every read
// while an answer is gathered; Forwarding::AnswerGapElapsed is called when
// it runs out.
class SilenceTimer {
public:
    virtual ~SilenceTimer() = default;
    virtual void RestartSilence(std::chrono::microseconds gap) = 0;
    virtual void StopSilence() = 0;
};

}  // namespace quillon

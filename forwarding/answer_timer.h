#pragma once

namespace quillon {

// The forwarding has no clock: whoever owns it starts and stops a timer on
// request and calls Forwarding::AnswerTimedOut when one runs out.
class AnswerTimer {
public:
    virtual ~AnswerTimer() = default;
    virtual void StartWaiting(int ms) = 0;
    virtual void StopWaiting() = 0;
};

}  // namespace quillon

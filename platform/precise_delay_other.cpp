/*
 * A single-shot QTimer does all the waiting here, and restarting it replaces a running delay.
 */
#include "platform/precise_delay.h"

// ReadWatch whole, for the pointer that stays empty here.
#include "platform/io_event_dispatcher.h"

namespace quillon {

PreciseDelay::PreciseDelay(std::function<void()> due) : due_(std::move(due))
{
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] { due_(); });
}

PreciseDelay::~PreciseDelay() = default;

void PreciseDelay::Start(std::chrono::microseconds delay)
{
    // Rounded up: 50 µs becomes 1 ms, where truncation would give 0 and fire on the loop's next
    // turn.
    timer_.start(std::chrono::ceil<std::chrono::milliseconds>(delay));
}

void PreciseDelay::Stop()
{
    timer_.stop();
}

}  // namespace quillon

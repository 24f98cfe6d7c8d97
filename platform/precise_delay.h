#pragma once

#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

namespace quillon {

class ReadWatch;

// Calls `due` once on the loop of the thread that makes it, a number of
// microseconds after Start: Qt's timers count whole milliseconds, twenty
// times what a stream's gathering waits. On Linux a timerfd the loop
// watches; elsewhere a precise timer, to the millisecond.
class PreciseDelay {
public:
    explicit PreciseDelay(std::function<void()> due);
    ~PreciseDelay();
    PreciseDelay(const PreciseDelay&) = delete;
    PreciseDelay& operator=(const PreciseDelay&) = delete;

    // From now, in place of any delay still running.
    void Start(std::chrono::microseconds delay);
    // `due` is not called for a delay already started.
    void Stop();

private:
    static void Ready(void* context);

    std::function<void()> due_;
    int fd_ = -1;
    std::unique_ptr<ReadWatch> watch_;
    QTimer timer_;
};

}  // namespace quillon

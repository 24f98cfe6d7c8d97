#include "platform/precise_delay.h"

#include "platform/io_event_dispatcher.h"

#include <algorithm>

#include <sys/timerfd.h>
#include <unistd.h>

namespace quillon {

PreciseDelay::PreciseDelay(std::function<void()> due) : due_(std::move(due))
{
    fd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd_ >= 0) {
        watch_ = std::make_unique<ReadWatch>(fd_, &PreciseDelay::Ready, this);
        return;
    }
    // No descriptor left: a millisecond late is still on time.
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] { due_(); });
}

PreciseDelay::~PreciseDelay()
{
    watch_.reset();
    if (fd_ >= 0)
        ::close(fd_);
}

// Setting the timerfd, or clearing it, also drops a run-out the loop has
// not read yet: only the delay set last is told.
void PreciseDelay::Start(std::chrono::microseconds delay)
{
    if (fd_ < 0) {
        timer_.start(std::chrono::ceil<std::chrono::milliseconds>(delay));
        return;
    }
    itimerspec due {};
    const std::chrono::nanoseconds wait = std::max(delay, std::chrono::microseconds {1});
    due.it_value.tv_sec = time_t(wait.count() / 1000000000);
    due.it_value.tv_nsec = long(wait.count() % 1000000000);
    ::timerfd_settime(fd_, 0, &due, nullptr);
}

void PreciseDelay::Stop()
{
    if (fd_ < 0) {
        timer_.stop();
        return;
    }
    const itimerspec none {};
    ::timerfd_settime(fd_, 0, &none, nullptr);
}

void PreciseDelay::Ready(void* context)
{
    auto* delay = static_cast<PreciseDelay*>(context);
    quint64 expiries = 0;
    if (::read(delay->fd_, &expiries, sizeof expiries) != sizeof expiries)
        return;
    delay->due_();
}

}  // namespace quillon

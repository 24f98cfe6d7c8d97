#include "platform/io_event_dispatcher.h"
#include "platform/io_event_loop_watch.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimerEvent>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <unordered_map>
#include <vector>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace quillon {

namespace {

// Timers are kept in microseconds and waited for on a timerfd set to the
// earliest one's time, so that none fires before its time (a write's
// deadline is a promise to the device). The timerfd is set again only when
// the earliest time changes: a wait with a timeout would cost the kernel a
// timer of its own at every turn of the loop, and a batch's or the
// watchdog's timer is nearly always there.
qint64 NowUs()
{
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

class EpollEventDispatcher : public QAbstractEventDispatcher {
public:
    EpollEventDispatcher()
        : epoll_(::epoll_create1(EPOLL_CLOEXEC)), wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
          timer_(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC))
    {
        for (const int fd : {wake_, timer_}) {
            epoll_event interest {EPOLLIN, {.fd = fd}};
            ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &interest);
        }
    }
    ~EpollEventDispatcher() override
    {
        ::close(timer_);
        ::close(wake_);
        ::close(epoll_);
    }

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override;

    void registerSocketNotifier(QSocketNotifier* notifier) override
    {
        Slot(notifier) = notifier;
        Watch(int(notifier->socket()));
    }
    void unregisterSocketNotifier(QSocketNotifier* notifier) override
    {
        const auto found = watches_.find(int(notifier->socket()));
        if (found == watches_.end())
            return;
        for (QSocketNotifier*& slot : found->second.notifiers) {
            if (slot == notifier)
                slot = nullptr;
        }
        Watch(found->first);
    }

    void registerTimer(int timerId, qint64 interval, Qt::TimerType type, QObject* object) override
    {
        timers_.push_back({timerId, interval, type, object, NowUs() + interval * 1000});
    }
    bool unregisterTimer(int timerId) override
    {
        return std::erase_if(timers_, [&](const Timer& timer) { return timer.id == timerId; }) > 0;
    }
    bool unregisterTimers(QObject* object) override
    {
        return std::erase_if(timers_, [&](const Timer& timer) { return timer.object == object; }) > 0;
    }
    QList<TimerInfo> registeredTimers(QObject* object) const override
    {
        QList<TimerInfo> infos;
        for (const Timer& timer : timers_) {
            if (timer.object == object)
                infos.append({timer.id, int(timer.interval), timer.type});
        }
        return infos;
    }
    int remainingTime(int timerId) override
    {
        for (const Timer& timer : timers_) {
            if (timer.id == timerId)
                return int(std::max<qint64>(0, timer.dueUs - NowUs()) / 1000);
        }
        return -1;
    }

    void WatchDirectly(int fd, void (*ready)(void*), void* context)
    {
        Watched& watched = watches_[fd];
        watched.ready = ready;
        watched.context = context;
        Watch(fd);
    }
    void UnwatchDirectly(int fd)
    {
        const auto found = watches_.find(fd);
        if (found == watches_.end())
            return;
        found->second.ready = nullptr;
        Watch(fd);
    }

    void wakeUp() override
    {
        const quint64 one = 1;
        (void)!::write(wake_, &one, sizeof one);
    }
    void interrupt() override
    {
        interrupted_ = true;
        wakeUp();
    }

private:
    // The notifiers of one descriptor, by QSocketNotifier::Type.
    struct Watched {
        std::array<QSocketNotifier*, 3> notifiers {};
        // A ReadWatch's call, made in place of a read notifier's.
        void (*ready)(void*) = nullptr;
        void* context = nullptr;
        uint32_t events = 0;
    };
    struct Timer {
        int id;
        qint64 interval;
        Qt::TimerType type;
        QObject* object;
        qint64 dueUs;
    };

    QSocketNotifier*& Slot(QSocketNotifier* notifier)
    {
        return watches_[int(notifier->socket())].notifiers[std::size_t(notifier->type())];
    }
    // The epoll set follows the notifiers a descriptor has now.
    void Watch(int fd);
    // Sends SockAct to the notifier of `type` on `fd`, if it is still there.
    bool Activate(int fd, QSocketNotifier::Type type);
    // Makes the ReadWatch's call for `fd`, if one watches it.
    bool Ready(int fd);
    bool FireTimers();
    // Sets the timerfd to the earliest timer's time, if that has changed.
    void SetTimerFd();

    int epoll_;
    int wake_;
    int timer_;
    qint64 timerFdDueUs_ = -1;  // what the timerfd is set to; -1 for nothing
    std::unordered_map<int, Watched> watches_;
    std::vector<Timer> timers_;
    std::atomic<bool> interrupted_ = false;
};

void EpollEventDispatcher::Watch(int fd)
{
    Watched& watched = watches_[fd];
    uint32_t events = 0;
    if (watched.notifiers[QSocketNotifier::Read] || watched.ready)
        events |= EPOLLIN;
    if (watched.notifiers[QSocketNotifier::Write])
        events |= EPOLLOUT;
    if (watched.notifiers[QSocketNotifier::Exception])
        events |= EPOLLPRI;
    epoll_event interest {events, {.fd = fd}};
    if (events == 0) {
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, &interest);
        watches_.erase(fd);
        return;
    }
    // A descriptor closed while watched leaves the set by itself, and its
    // number may come back for another: whichever of add and change the
    // set refuses, the other is right.
    if (::epoll_ctl(epoll_, watched.events == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &interest) != 0)
        ::epoll_ctl(epoll_, watched.events == 0 ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &interest);
    watched.events = events;
}

// The call may end the watch, and with it the entry: what it needs is
// taken first.
bool EpollEventDispatcher::Ready(int fd)
{
    const auto found = watches_.find(fd);
    if (found == watches_.end() || !found->second.ready)
        return false;
    void (*ready)(void*) = found->second.ready;
    void* context = found->second.context;
    ready(context);
    return true;
}

bool EpollEventDispatcher::Activate(int fd, QSocketNotifier::Type type)
{
    const auto found = watches_.find(fd);
    if (found == watches_.end() || !found->second.notifiers[std::size_t(type)])
        return false;
    QEvent activation(QEvent::SockAct);
    QCoreApplication::sendEvent(found->second.notifiers[std::size_t(type)], &activation);
    return true;
}

// A timer fired is due again an interval from now; one that its handler
// stops or starts anew is looked up afresh.
bool EpollEventDispatcher::FireTimers()
{
    const qint64 now = NowUs();
    std::vector<int> due;
    for (const Timer& timer : timers_) {
        if (timer.dueUs <= now)
            due.push_back(timer.id);
    }
    for (const int id : due) {
        const auto timer = std::find_if(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.id == id; });
        if (timer == timers_.end() || timer->dueUs > now)
            continue;
        timer->dueUs = now + timer->interval * 1000;
        QObject* object = timer->object;
        QTimerEvent event(id);
        QCoreApplication::sendEvent(object, &event);
    }
    return !due.empty();
}

void EpollEventDispatcher::SetTimerFd()
{
    qint64 next = -1;
    for (const Timer& timer : timers_)
        next = next < 0 ? timer.dueUs : std::min(next, timer.dueUs);
    if (next == timerFdDueUs_)
        return;
    timerFdDueUs_ = next;
    itimerspec due {};  // all zero: disarmed
    if (next >= 0) {
        // A time already past would read as "disarm"; the first nanosecond
        // there is fires at once just the same.
        const qint64 dueNs = std::max<qint64>(next * 1000, 1);
        due.it_value = {time_t(dueNs / 1000000000), long(dueNs % 1000000000)};
    }
    ::timerfd_settime(timer_, TFD_TIMER_ABSTIME, &due, nullptr);
}

// Posted events first, then what the descriptors and timers have; what is
// posted meanwhile wakes the wait through the eventfd.
bool EpollEventDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags)
{
    interrupted_ = false;
    emit awake();
    QCoreApplication::sendPostedEvents();
    if (interrupted_)
        return false;

    std::array<epoll_event, 16> ready {};
    SetTimerFd();
    const int wait = (flags & QEventLoop::WaitForMoreEvents) ? -1 : 0;
    if (wait != 0)
        emit aboutToBlock();
    int count = ::epoll_wait(epoll_, ready.data(), int(ready.size()), wait);
    if (wait != 0)
        emit awake();
    if (count < 0)
        count = 0;  // EINTR: a signal; the caller loops
    bool handled = false;
    bool timersDue = wait == 0 && !timers_.empty();
    for (int i = 0; i < count; ++i) {
        const int fd = ready[std::size_t(i)].data.fd;
        const uint32_t events = ready[std::size_t(i)].events;
        if (fd == wake_ || fd == timer_) {
            quint64 times = 0;
            (void)!::read(fd, &times, sizeof times);
            timersDue = timersDue || fd == timer_;
            continue;
        }
        if (flags & QEventLoop::ExcludeSocketNotifiers)
            continue;
        // As Qt's own loop: a hang-up or an error is news for readers and
        // writers alike.
        if (events & (EPOLLIN | EPOLLHUP | EPOLLERR))
            handled |= Ready(fd) || Activate(fd, QSocketNotifier::Read);
        if (events & (EPOLLOUT | EPOLLERR))
            handled |= Activate(fd, QSocketNotifier::Write);
        if (events & EPOLLPRI)
            handled |= Activate(fd, QSocketNotifier::Exception);
    }
    if (timersDue && !(flags & QEventLoop::X11ExcludeTimers))
        handled |= FireTimers();
    return handled;
}

}  // namespace

QAbstractEventDispatcher* NewIoEventDispatcher()
{
    return new EpollEventDispatcher;
}

bool WatchOnIoLoop(int fd, void (*ready)(void*), void* context)
{
    auto* loop = dynamic_cast<EpollEventDispatcher*>(QAbstractEventDispatcher::instance());
    if (!loop)
        return false;
    loop->WatchDirectly(fd, ready, context);
    return true;
}

void UnwatchOnIoLoop(QAbstractEventDispatcher* loop, int fd)
{
    static_cast<EpollEventDispatcher*>(loop)->UnwatchDirectly(fd);
}

}  // namespace quillon

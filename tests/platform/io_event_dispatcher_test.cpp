#include "platform/io_event_dispatcher.h"

#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <vector>

namespace quillon::test {
namespace {

// A write's deadline runs on this loop: a precise timer must never fire
// before its time, however the wait is rounded, and one after another
// each must have all of its own, while other work wakes the loop often
// (here a timer every millisecond).
TEST(IoEventDispatcher, PreciseTimersNeverFireEarly)
{
    QAbstractEventDispatcher* loop = NewIoEventDispatcher();
    ASSERT_NE(loop, nullptr) << "this system should have the epoll loop";
    QThread thread;
    thread.setEventDispatcher(loop);
    thread.start();
    constexpr int kIntervalMs = 7;
    std::vector<qint64> elapsedNs;
    QObject anchor;
    anchor.moveToThread(&thread);
    QMetaObject::invokeMethod(
        &anchor,
        [&] {
            auto* busy = new QTimer(&anchor);
            busy->setTimerType(Qt::PreciseTimer);
            busy->start(1);
            auto* timer = new QTimer(&anchor);
            auto* clock = new QElapsedTimer;
            timer->setTimerType(Qt::PreciseTimer);
            timer->setSingleShot(true);
            QObject::connect(timer, &QTimer::timeout, timer, [&, timer, clock, busy] {
                elapsedNs.push_back(clock->nsecsElapsed());
                if (elapsedNs.size() == 20) {
                    delete clock;
                    busy->stop();
                    thread.quit();
                    return;
                }
                clock->start();
                timer->start(kIntervalMs);
            });
            clock->start();
            timer->start(kIntervalMs);
        },
        Qt::BlockingQueuedConnection);
    ASSERT_TRUE(thread.wait(5000));
    ASSERT_EQ(elapsedNs.size(), 20U);
    for (const qint64 ns : elapsedNs)
        EXPECT_GE(ns, qint64(kIntervalMs) * 1000000) << "a timer fired " << (kIntervalMs * 1000000 - ns) << " ns early";
}

}  // namespace
}  // namespace quillon::test

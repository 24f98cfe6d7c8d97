#include "platform/io_event_dispatcher.h"
#include "platform/precise_delay.h"

#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace quillon::test {
namespace {

using std::chrono::microseconds;

// Runs `start` on a thread of its own, on the bridge's epoll loop or on
// Qt's. `end`, called there, runs `finish` at the loop's next turn (the
// delays go while their loop is still there) and ends the thread.
bool RunOnLoop(bool epoll, const std::function<void(const std::function<void()>& end)>& start,
               const std::function<void()>& finish)
{
    QThread thread;
    if (epoll)
        thread.setEventDispatcher(NewIoEventDispatcher());
    thread.start();
    QObject anchor;
    anchor.moveToThread(&thread);
    const std::function<void()> end = [&] {
        QMetaObject::invokeMethod(
            &anchor,
            [&] {
                finish();
                thread.quit();
            },
            Qt::QueuedConnection);
    };
    QMetaObject::invokeMethod(
        &anchor, [&] { start(end); }, Qt::BlockingQueuedConnection);
    const bool ended = thread.wait(5000);
    if (!ended) {
        thread.quit();
        thread.wait();
    }
    return ended;
}

class PreciseDelayTest : public testing::TestWithParam<bool> {};

TEST_P(PreciseDelayTest, RunsOutOnceAndNotBeforeItsTime)
{
    constexpr microseconds kDelay {300};
    int calls = 0;
    qint64 elapsedNs = 0;
    std::unique_ptr<PreciseDelay> delay, marker;
    const auto finish = [&] {
        delay.reset();
        marker.reset();
    };
    ASSERT_TRUE(RunOnLoop(
        GetParam(),
        [&](const std::function<void()>& end) {
            auto* clock = new QElapsedTimer;
            marker = std::make_unique<PreciseDelay>(end);
            delay = std::make_unique<PreciseDelay>([&, clock] {
                if (++calls == 1)
                    elapsedNs = clock->nsecsElapsed();
                delete clock;
                // Time for a second call, if one were coming.
                marker->Start(microseconds {20000});
            });
            clock->start();
            delay->Start(kDelay);
        },
        finish));
    EXPECT_EQ(calls, 1);
    EXPECT_GE(elapsedNs, std::chrono::nanoseconds(kDelay).count());
}

// A delay that ran out while the loop was busy elsewhere, and was stopped
// or started again before the loop looked, is not told for that run.
TEST_P(PreciseDelayTest, ARunStoppedOrStartedAgainBeforeTheLoopLookedIsNotTold)
{
    int stoppedCalls = 0, restartedCalls = 0;
    std::unique_ptr<PreciseDelay> stopped, restarted, marker;
    const auto finish = [&] {
        stopped.reset();
        restarted.reset();
        marker.reset();
    };
    ASSERT_TRUE(RunOnLoop(
        GetParam(),
        [&](const std::function<void()>& end) {
            stopped = std::make_unique<PreciseDelay>([&] { ++stoppedCalls; });
            marker = std::make_unique<PreciseDelay>(end);
            restarted = std::make_unique<PreciseDelay>([&] {
                ++restartedCalls;
                marker->Start(microseconds {20000});
            });
            stopped->Start(microseconds {1});
            restarted->Start(microseconds {1});
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            stopped->Stop();
            restarted->Start(microseconds {2000});
        },
        finish));
    EXPECT_EQ(stoppedCalls, 0);
    EXPECT_EQ(restartedCalls, 1);
}

INSTANTIATE_TEST_SUITE_P(Loops, PreciseDelayTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& loop) { return loop.param ? "Epoll" : "Qt"; });

}  // namespace
}  // namespace quillon::test

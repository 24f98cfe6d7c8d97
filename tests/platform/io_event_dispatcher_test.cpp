#include "platform/io_event_dispatcher.h"

#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <unistd.h>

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

// A pipe's reading end watched on the bridge's kind of loop and on Qt's
// own: each time bytes wait, the call comes and reads them; a call that
// ends its own watch is the last, though bytes come again.
TEST(ReadWatch, CallsWhileBytesWaitOnEitherLoopAndNotOnceItHasGone)
{
    for (const bool ours : {true, false}) {
        int ends[2] = {-1, -1};
        ASSERT_EQ(::pipe(ends), 0);
        QThread thread;
        if (ours)
            thread.setEventDispatcher(NewIoEventDispatcher());
        thread.start();
        QObject anchor;
        anchor.moveToThread(&thread);
        struct Reader {
            int fd;
            int calls = 0;
            std::unique_ptr<ReadWatch> watch {};
        } reader {ends[0]};
        const auto run = [&](auto call) { QMetaObject::invokeMethod(&anchor, call, Qt::BlockingQueuedConnection); };
        run([&] {
            reader.watch = std::make_unique<ReadWatch>(
                reader.fd,
                [](void* context) {
                    auto& self = *static_cast<Reader*>(context);
                    char bytes[16];
                    (void)!::read(self.fd, bytes, sizeof bytes);
                    if (++self.calls == 2)
                        self.watch.reset();
                },
                &reader);
        });
        for (int sent = 1; sent <= 3; ++sent) {
            ASSERT_EQ(::write(ends[1], "x", 1), 1);
            if (sent <= 2) {
                QElapsedTimer deadline;
                deadline.start();
                int calls = 0;
                while ((run([&] { calls = reader.calls; }), calls < sent) && deadline.elapsed() < 5000)
                    QThread::yieldCurrentThread();
                EXPECT_EQ(calls, sent) << (ours ? "epoll loop" : "Qt's loop");
            }
        }
        // The third byte stays in the pipe: a loop that still watched would
        // call at once, and the calls would not stay at two.
        run([] {});
        run([] {});
        int calls = 0;
        run([&] { calls = reader.calls; });
        EXPECT_EQ(calls, 2) << (ours ? "epoll loop" : "Qt's loop");
        thread.quit();
        thread.wait();
        ::close(ends[0]);
        ::close(ends[1]);
    }
}

}  // namespace
}  // namespace quillon::test

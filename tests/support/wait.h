#pragma once

#include <QProcess>
#include <QTest>

#include <functional>

namespace quillon::test {

inline constexpr int kDefaultDeadlineMs = 5000;

// Runs the event loop until `condition` holds or the deadline passes.
inline bool WaitFor(const std::function<bool()>& condition, int deadlineMs = kDefaultDeadlineMs)
{
    return QTest::qWaitFor(condition, deadlineMs);
}

// Runs the event loop for `ms`, for checks that something does not happen.
inline void RunEventLoopFor(int ms)
{
    QTest::qWait(ms);
}

// Asks `process` to end (SIGTERM), and kills it if it has not within the
// deadline; returns once it is gone.
inline void EndProcess(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(kDefaultDeadlineMs))
        process.kill();
    process.waitForFinished(kDefaultDeadlineMs);
}

// Whether `condition` stayed false while the event loop ran for `ms`; a
// fault that makes it hold ends the wait at once.
inline bool NeverWithin(const std::function<bool()>& condition, int ms)
{
    return !QTest::qWaitFor(condition, ms);
}

}  // namespace quillon::test

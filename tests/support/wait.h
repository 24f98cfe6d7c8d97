#pragma once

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

}  // namespace quillon::test

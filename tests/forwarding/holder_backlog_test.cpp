#include "forwarding/holder_backlog.h"

#include <gtest/gtest.h>

namespace quillon::test {
namespace {

// A reader that falls behind and catches up, byte counts on each edge: the
// line stops past 256 KiB and goes on only once 64 KiB or less wait, not
// in between and not only once nothing waits.
TEST(HolderBacklog, BehindPastItsBoundCaughtUpOnlyWellBelowIt)
{
    constexpr qsizetype kBehind = HolderBacklog::kBehindBytes;
    constexpr qsizetype kCaughtUp = HolderBacklog::kCaughtUpBytes;
    static_assert(kBehind == 256 * 1024 && kCaughtUp == 64 * 1024);
    struct Step {
        qsizetype waiting;
        bool changed;
        bool behind;
    } steps[] = {
        {0, false, false},
        {kCaughtUp + 1, false, false},
        {kBehind, false, false},
        {kBehind + 1, true, true},
        {4 * kBehind, false, true},
        {kBehind, false, true},
        {kCaughtUp + 1, false, true},
        {kCaughtUp, true, false},
        {kBehind, false, false},
        {kBehind + 1, true, true},
        {1, true, false},
        {0, false, false},
    };
    HolderBacklog backlog;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.waiting);
        EXPECT_EQ(backlog.Waiting(step.waiting), step.changed);
        EXPECT_EQ(backlog.Behind(), step.behind);
    }
    backlog.Waiting(kBehind + 1);
    backlog.Reset();
    EXPECT_FALSE(backlog.Behind());
}

}  // namespace
}  // namespace quillon::test

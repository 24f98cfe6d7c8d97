#include "fleet/status_pace.h"

#include <gtest/gtest.h>

namespace quillon::test {
namespace {

// A line busy with round trips changes the status all the time: the
// first change goes at once, the next no sooner than a second after it,
// and a status held back goes as soon as the second is up.
TEST(StatusPace, AtMostOnceASecondTheFirstAtOnce)
{
    qint64 now = 5000;
    StatusPace pace([&now] { return now; });
    EXPECT_TRUE(pace.Due());
    pace.Published();
    for (const qint64 at : {5000, 5001, 5500, 5999}) {
        now = at;
        EXPECT_FALSE(pace.Due()) << "at " << at;
    }
    now = 6000;
    EXPECT_TRUE(pace.Due());
    // Nothing changed at 6000; a change long after goes at once.
    now = 9000;
    EXPECT_TRUE(pace.Due());
    pace.Published();
    now = 9999;
    EXPECT_FALSE(pace.Due());
}

}  // namespace
}  // namespace quillon::test

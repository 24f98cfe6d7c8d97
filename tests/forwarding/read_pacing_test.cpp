#include "forwarding/read_pacing.h"

#include <gtest/gtest.h>

#include <vector>

namespace quillon::test {
namespace {

using std::chrono::microseconds;

struct Read {
    microseconds at;
    qsizetype bytes;
    microseconds wait;
};

constexpr microseconds kNone {0};
constexpr microseconds kWait = ReadPacing::kGather;
constexpr qsizetype kSmall = ReadPacing::kSmallBytes - 1;

TEST(ReadPacing, WaitsOnlyAfterASmallPieceOfAStream)
{
    const struct {
        const char* what;
        std::vector<Read> reads;
    } cases[] = {
        // The first read, and one after a quiet spell, is an answer: the next
        // one is never held back for it.
        {"answers after quiet",
         {{microseconds {0}, 5, kNone}, {microseconds {100}, 5, kNone}, {microseconds {5000}, 5, kNone}}},
        // Each read is measured from the one before it, not from the first.
        {"small pieces close together",
         {{microseconds {0}, kSmall, kNone},
          {microseconds {20}, kSmall, kWait},
          {microseconds {20} + kWait + microseconds {5}, kSmall, kWait},
          {microseconds {75} + ReadPacing::kClose - microseconds {1}, kSmall, kWait}}},
        // What gathered comes as a big read: the next one is not held back,
        // which at full speed would leave the terminal idle.
        {"big reads close together",
         {{microseconds {0}, kSmall, kNone},
          {microseconds {20}, ReadPacing::kSmallBytes, kNone},
          {microseconds {40}, 65536, kNone}}},
        {"a stream ends with quiet",
         {{microseconds {0}, kSmall, kNone},
          {microseconds {99}, kSmall, kWait},
          {microseconds {99} + ReadPacing::kClose, kSmall, kNone}}},
    };
    for (const auto& each : cases) {
        ReadPacing pacing;
        for (const Read& read : each.reads)
            EXPECT_EQ(pacing.After(read.at, read.bytes), read.wait)
                << each.what << ", the read at " << read.at.count() << " us";
    }
}

TEST(ReadPacing, ANewConnectionStartsNoStream)
{
    ReadPacing pacing;
    pacing.After(microseconds {0}, 10);
    pacing.Reset();
    EXPECT_EQ(pacing.After(microseconds {10}, 10), kNone);
}

}  // namespace
}  // namespace quillon::test

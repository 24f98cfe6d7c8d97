/*
 * Derives the next read's wait from this read's size and timing.
 */
#include "forwarding/read_pacing.h"

namespace quillon {

std::chrono::microseconds ReadPacing::After(std::chrono::microseconds now, qsizetype bytes)
{
    const bool close = last_ && now - *last_ < kClose;
    // Must follow the comparison, or every gap would be zero.
    last_ = now;
    return close && bytes < kSmallBytes ? kGather : std::chrono::microseconds {0};
}

}  // namespace quillon

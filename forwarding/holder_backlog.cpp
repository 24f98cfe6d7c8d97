/*
 * Tracks with two thresholds whether a reader lags and reports only changes: 100 KiB waiting
 * alters nothing.
 */
#include "forwarding/holder_backlog.h"

namespace quillon {

bool HolderBacklog::Waiting(qsizetype bytes)
{
    const bool behind = behind_ ? bytes > kCaughtUpBytes : bytes > kBehindBytes;
    const bool changed = behind != behind_;
    behind_ = behind;
    return changed;
}

}  // namespace quillon

/*
 * Times the one-second gap from the last Published() call; asking Due() changes nothing and
 * reserves nothing.
 */
#include "fleet/status_pace.h"

namespace quillon {

StatusPace::StatusPace(std::function<qint64()> nowMs) : nowMs_(std::move(nowMs))
{
}

bool StatusPace::Due() const
{
    return !published_ || nowMs_() - lastMs_ >= kIntervalMs;
}

void StatusPace::Published()
{
    published_ = true;
    lastMs_ = nowMs_();
}

}  // namespace quillon

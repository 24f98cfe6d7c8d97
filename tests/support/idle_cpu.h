#pragma once

#include "tests/support/wait.h"

#include <QElapsedTimer>

#include <functional>

#include <sys/resource.h>

namespace quillon::test {

// This process's CPU time so far, user and system.
inline double OwnCpuSeconds()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// How much of one core a process (its CPU time in `cpuSeconds`) used while
// this thread's event loop ran for `ms`: one that spins shows a large share
// however busy the machine is (half a core at worst on two loaded cores),
// an idle one next to nothing. Tests of idleness expect less than a tenth.
inline double CpuShareWhileIdle(const std::function<double()>& cpuSeconds, int ms = 1000)
{
    const double before = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    RunEventLoopFor(ms);
    return (cpuSeconds() - before) / (double(wall.elapsed()) / 1000.0);
}

inline constexpr double kIdleCpuShare = 0.1;

}  // namespace quillon::test

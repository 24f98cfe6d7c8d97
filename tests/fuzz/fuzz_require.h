#pragma once

#include <cstdio>
#include <cstdlib>

namespace quillon::fuzz {

// A rule the input broke: said, and the run ends there for the fuzzer to
// keep the input.
inline void Require(bool holds, const char* rule)
{
    if (!holds) {
        std::fprintf(stderr, "broken: %s\n", rule);
        std::abort();
    }
}

}  // namespace quillon::fuzz

#pragma once

#include "shell/start/start_options.h"

namespace quillon {

// Runs the bridge without a window or a display until SIGINT or SIGTERM
// (exit code 0); a UDP port that cannot be bound ends it at once with 1.
int RunHeadless(int& argc, char** argv, StartOptions options);

}  // namespace quillon

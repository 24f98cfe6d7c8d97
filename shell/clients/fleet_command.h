#pragma once

#include "shell/start/start_options.h"

namespace quillon {

// Quillon --fleet URL: lists every instance with a status on the broker
// and exits (0; 1 when the broker cannot be reached), or with --watch
// keeps the list on the screen until interrupted.
int RunFleet(int& argc, char** argv, const StartOptions& options);

}  // namespace quillon

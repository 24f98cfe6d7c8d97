#pragma once

#include "shell/start/start_options.h"

namespace quillon {

// Quillon --browse: lists every instance announced on the local network
// (through the system's Avahi daemon) and exits (0; 1 without a daemon),
// or with --watch keeps the list on the screen, marking those that stop,
// until interrupted.
int RunBrowse(int& argc, char** argv, const StartOptions& options);

}  // namespace quillon

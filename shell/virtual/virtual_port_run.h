#pragma once

#include "shell/start/start_options.h"

namespace quillon {

// Runs a virtual port until a signal stops it: its link made, the remote
// dialled, each connect, loss and setting told on standard error with the
// time, its state answered on --control. The exit code: 0 once stopped, 2
// when the options or the path cannot be used, 1 when the terminal or the
// control socket cannot be made.
int RunVirtualPort(int& argc, char** argv, StartOptions options);

}  // namespace quillon

#pragma once

#include "shell/start/start_options.h"

#include <QString>

namespace quillon {

// What is wrong with a path the options name for writing (--log,
// --capture, --control), in one line that names the option; empty when
// each can be used. A path that cannot be used is a mistake in the
// configuration, told before the bridge starts.
QString StartPathProblem(const StartOptions& options);

// Why --control cannot listen at `path`, in one line: something there that
// is not a socket, a folder that does not exist, or another program
// answering there. Empty when the path is free or holds a socket left
// behind.
QString ControlPathProblem(const QString& path);

}  // namespace quillon

#pragma once

#include "shell/start_options.h"

#include <QString>

namespace quillon {

// What is wrong with a path the options name for writing (--log,
// --capture, --control), in one line that names the option; empty when
// each can be used. A path that cannot be used is a mistake in the
// configuration, told before the bridge starts.
QString StartPathProblem(const StartOptions& options);

}  // namespace quillon

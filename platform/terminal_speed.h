#pragma once

#include <optional>

namespace quillon {

// A terminal's speed in bits per second, any number the driver takes, not
// only termios's fixed list; none when `descriptor` is no terminal.
std::optional<int> TerminalSpeed(int descriptor);
bool SetTerminalSpeed(int descriptor, int bitsPerSecond);

}  // namespace quillon

#include "platform/terminal_speed.h"

// The kernel's own termios, apart from the C library's: only it carries a
// speed as a number.
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace quillon {

std::optional<int> TerminalSpeed(int descriptor)
{
    termios2 settings {};
    if (::ioctl(descriptor, TCGETS2, &settings) != 0)
        return std::nullopt;
    return int(settings.c_ospeed);
}

bool SetTerminalSpeed(int descriptor, int bitsPerSecond)
{
    termios2 settings {};
    if (::ioctl(descriptor, TCGETS2, &settings) != 0)
        return false;
    settings.c_cflag = (settings.c_cflag & ~tcflag_t(CBAUD | (CBAUD << IBSHIFT))) | BOTHER | (BOTHER << IBSHIFT);
    settings.c_ospeed = speed_t(bitsPerSecond);
    settings.c_ispeed = speed_t(bitsPerSecond);
    return ::ioctl(descriptor, TCSETS2, &settings) == 0;
}

}  // namespace quillon

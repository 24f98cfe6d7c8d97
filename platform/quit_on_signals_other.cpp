#include "platform/quit_on_signals.h"

namespace quillon {

// Without POSIX signals the window's close box is the way to end the
// program; a console-control handler would go here.
QuitOnSignals::QuitOnSignals(std::function<void()>, std::function<void()>)
{
}

QuitOnSignals::~QuitOnSignals() = default;

}  // namespace quillon

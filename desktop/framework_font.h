#pragma once

#include <QFont>

namespace quillon {

// "MS Sans Serif" at 8 points where it is installed, the system's sans-serif
// at 8 points elsewhere.
QFont FrameworkFont();

}  // namespace quillon

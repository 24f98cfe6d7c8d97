#pragma once

class QWidget;

namespace quillon {

// Places a top-level window, at its final size, in the middle of its screen.
void CentreOnScreen(QWidget& window);

}  // namespace quillon

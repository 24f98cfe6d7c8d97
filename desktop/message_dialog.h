#pragma once

#include <QString>

namespace quillon {

// The simple message dialog: modal, centred on the screen, `caption` as its
// title, no icon, one "OK" that answers Enter and Esc; `detail`, when
// given, stands under the text.
void ShowMessage(const QString& caption, const QString& text, const QString& detail = {});

}  // namespace quillon

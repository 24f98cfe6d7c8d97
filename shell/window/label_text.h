#pragma once

#include <QByteArray>
#include <QString>

namespace quillon {

// How the window shows command and answer bytes: decoded as Windows-1251,
// a carriage return, line feed or the pair as one line break, a zero byte as
// the visible symbol for NUL. Shown as plain text, never as markup.
QString LabelText(const QByteArray& bytes);

}  // namespace quillon

#pragma once

#include <QString>

namespace quillon {

// `text` with line ends and other control characters written as the console
// writes them (\n, \r, \xHH): a value or key quoted across lines in a
// settings file, or a control byte in an argument, keeps a refusal on one
// line.
QString OneLine(const QString& text);

}  // namespace quillon

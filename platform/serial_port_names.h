#pragma once

#include <QStringList>

namespace quillon {

// The machine's serial ports by name, sorted without regard to case in the
// user's locale order (so COM10 comes before COM2).
QStringList SerialPortNames();

void SortPortNames(QStringList& names);

}  // namespace quillon

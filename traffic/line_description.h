#pragma once

#include "platform/line_settings.h"
#include "platform/serial_line_state.h"

#include <QString>

namespace quillon {

// The line as people who wire serial devices write it: "ttyUSB0 9600 8N1".
QString LineDescription(const LineSettings& settings);
// What became of the line, in one line: "opened ttyUSB0 9600 8N1",
// "waiting for ttyUSB0: No such file or directory". `line` gives the
// settings; `port` is the port the change is about.
QString LineChangeText(SerialLineState state, const QString& port, const QString& reason, LineSettings line);

}  // namespace quillon

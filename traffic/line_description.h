#pragma once

#include "platform/line_settings.h"
#include "platform/serial_line_state.h"

#include <QString>

namespace quillon {

// The line as people who wire serial devices write it: "ttyUSB0 9600 8N1".
QString LineDescription(const LineSettings& settings);

// How a line's state is put into words: as the change that just happened
// ("opened", "reopened": a log), or as where the line stands ("open": a
// status).
enum class LineWords { Change, Standing };

// One word for where the line stands: open, waiting, lost or closed.
QString LineStateWord(SerialLineState state);

// The line's state in one line: "opened ttyUSB0 9600 8N1", "waiting for
// ttyUSB0: No such file or directory". `line` gives the settings; `port`
// is the port the state is about; `since`, when given, says when the line
// came to stand so.
QString LineStateText(SerialLineState state, const QString& port, const QString& reason, LineSettings line,
                      LineWords words, const QString& since = {});

}  // namespace quillon

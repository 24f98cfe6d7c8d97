#pragma once

#include <QByteArrayView>

namespace quillon {

// Whether the first bytes of an existing file show a record this program
// wrote: only such a file is appended to, or moved aside by rotating, since
// a path given by mistake (running as root, /etc/passwd is "a file of one's
// own") must never be written into.
constexpr qsizetype kOwnRecordProbeBytes = 4096;

// A traffic log: its first line starts with the date and time to the
// microsecond and a tab.
bool IsOwnTrafficLog(QByteArrayView start);
// A capture: a pcapng section header whose application is Quillon.
bool IsOwnCapture(QByteArrayView start);

}  // namespace quillon

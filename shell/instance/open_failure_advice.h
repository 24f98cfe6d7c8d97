#pragma once

#include <QString>

namespace quillon {

// Why the serial port `port` (a name or a path) could not be opened, in
// plain words, with what to do about it: the device is missing, the user
// lacks the group that owns it, or another program holds it (named when its
// lock file in `lockFolder` says which).
QString OpenFailureAdvice(const QString& port, int systemError,
                          const QString& lockFolder = QStringLiteral("/var/lock"));

}  // namespace quillon

/*
 * Words the advice on a port that would not open from the system's error text alone; the lock
 * folder is ignored.
 */
#include "shell/instance/open_failure_advice.h"

#include "platform/serial_port_names.h"

namespace quillon {

QString OpenFailureAdvice(const QString& port, int systemError, const QString&)
{
    return QStringLiteral("%1: %2. Check that the device is plugged in and that no other program uses it; "
                          "Quillon tries again every second.")
        .arg(DevicePath(port), qt_error_string(systemError));
}

}  // namespace quillon

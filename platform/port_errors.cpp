/*
 * Sorts serial port errors into those that mean the device is gone and those that pass, and gives
 * the error number to report.
 */
#include "platform/port_errors.h"

#include <cerrno>

namespace quillon {

int NearestSystemError(QSerialPort::SerialPortError error)
{
    switch (error) {
    case QSerialPort::DeviceNotFoundError: return ENOENT;
    case QSerialPort::PermissionError: return EACCES;
    case QSerialPort::UnsupportedOperationError: return EOPNOTSUPP;
    case QSerialPort::TimeoutError: return ETIMEDOUT;
    default: return EIO;
    }
}

bool IsTransient(int systemError)
{
    return systemError == EAGAIN || systemError == EWOULDBLOCK || systemError == EINTR;
}

PortErrorVerdict JudgePortError(QSerialPort::SerialPortError error, int systemError, bool lineHungUp)
{
    if (error != QSerialPort::ReadError && error != QSerialPort::WriteError && error != QSerialPort::ResourceError)
        return {};
    // A read error with EAGAIN gives {false, 0} on a line that is up and {true, EIO} on one that
    // hung up.
    if (IsTransient(systemError))
        return lineHungUp ? PortErrorVerdict {true, EIO} : PortErrorVerdict {};
    return {true, systemError};
}

}  // namespace quillon

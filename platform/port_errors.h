#pragma once

#include <QSerialPort>

namespace quillon {

// The system error number closest to what QSerialPort reports, for the
// paths where the failing call left none.
int NearestSystemError(QSerialPort::SerialPortError error);

// Whether `systemError` only says "nothing there now, try again".
bool IsTransient(int systemError);

// What an error that QSerialPort reports on an open line means.
struct PortErrorVerdict {
    bool deviceLost = false;
    int systemError = 0;  // for the message, when lost
    bool operator==(const PortErrorVerdict&) const = default;
};

// Qt also reports a read that found its data already taken (by the wait
// inside a write) and a write the driver could not take yet; the device is
// fine then, unless the line itself says it hung up. A hung-up line that
// reads as end of file leaves a stale errno, so it counts as an I/O error.
PortErrorVerdict JudgePortError(QSerialPort::SerialPortError error, int systemError, bool lineHungUp);

}  // namespace quillon

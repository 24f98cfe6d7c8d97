#include "platform/serial_line_os.h"

#include "platform/port_errors.h"

namespace quillon::serial_line_os {

int ApplyFlowControl(QSerialPort& port, QSerialPort::FlowControl flow)
{
    return port.setFlowControl(flow) ? 0 : SystemErrorOf(port.error());
}

// Without a system call of its own every write goes to Qt's buffer, which
// takes it all and writes it as the line allows: a held line is then Qt's
// to wait for, and no deadline applies.
void AskForLowLatency(QSerialPort&)
{
}

int HoldExclusively(QSerialPort&)
{
    return 0;
}

void RemoveLockOfNoHolder(const QString&, const QString&)
{
}

qint64 WriteNow(QSerialPort& port, QByteArrayView bytes, int& systemError)
{
    const qint64 taken = port.write(bytes.data(), bytes.size());
    if (taken < 0)
        systemError = SystemErrorOf(port.error());
    return taken;
}

// Qt reports a vanished device as a resource error here.
bool TakeOverReading(QSerialPort&)
{
    return false;
}

qint64 ReadNow(QSerialPort&, QByteArray&, int&)
{
    return 0;
}

std::optional<LineErrors> ErrorCounts(const QSerialPort&)
{
    return std::nullopt;
}

bool HungUp(const QSerialPort&)
{
    return false;
}

int SystemErrorOf(QSerialPort::SerialPortError error)
{
    return NearestSystemError(error);
}

}  // namespace quillon::serial_line_os

#include "platform/serial_line_os.h"

#include "platform/port_errors.h"

namespace quillon::serial_line_os {

int ApplyFlowControl(QSerialPort& port, const FlowControl& flow)
{
    QSerialPort::FlowControl mode = QSerialPort::NoFlowControl;
    if (flow.hardware)
        mode = QSerialPort::HardwareControl;
    else if (flow.xonXoffIn || flow.xonXoffOut)
        mode = QSerialPort::SoftwareControl;
    return port.setFlowControl(mode) ? 0 : SystemErrorOf(port.error());
}

// Without a system call of its own every write goes through Qt's buffer.
qint64 WriteNow(QSerialPort&, QByteArrayView, int&)
{
    return 0;
}

// Qt reports a vanished device as a resource error here.
bool HungUp(const QSerialPort&)
{
    return false;
}

int SystemErrorOf(QSerialPort::SerialPortError error)
{
    return NearestSystemError(error);
}

}  // namespace quillon::serial_line_os

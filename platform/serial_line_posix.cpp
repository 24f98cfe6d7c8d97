#include "platform/serial_line_os.h"

#include "platform/port_errors.h"

#include <cerrno>

#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace quillon::serial_line_os {

int ApplyFlowControl(QSerialPort& port, QSerialPort::FlowControl flow)
{
    termios attributes {};
    if (::tcgetattr(int(port.handle()), &attributes) != 0)
        return errno;
    attributes.c_cflag &= ~tcflag_t(CRTSCTS);
    attributes.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY);
    if (flow == QSerialPort::HardwareControl)
        attributes.c_cflag |= CRTSCTS;
    if (flow == QSerialPort::SoftwareControl)
        attributes.c_iflag |= IXON | IXOFF;
    attributes.c_cc[VSTART] = kXon;
    attributes.c_cc[VSTOP] = kXoff;
    if (::tcsetattr(int(port.handle()), TCSANOW, &attributes) != 0)
        return errno;
    return 0;
}

// A refusal is no failure of the line: errno is left as it was, for the
// line's own errors to be told by.
void AskForLowLatency(QSerialPort& port)
{
    const int before = errno;
    serial_struct serial {};
    if (::ioctl(int(port.handle()), TIOCGSERIAL, &serial) == 0 && !(serial.flags & ASYNC_LOW_LATENCY)) {
        serial.flags |= ASYNC_LOW_LATENCY;
        (void)::ioctl(int(port.handle()), TIOCSSERIAL, &serial);
    }
    errno = before;
}

qint64 WriteNow(QSerialPort& port, QByteArrayView bytes, int& systemError)
{
    const ssize_t taken = ::write(int(port.handle()), bytes.data(), size_t(bytes.size()));
    if (taken >= 0)
        return taken;
    if (IsTransient(errno))
        return 0;
    systemError = errno;
    return -1;
}

bool HungUp(const QSerialPort& port)
{
    pollfd line {int(port.handle()), POLLIN, 0};
    return ::poll(&line, 1, 0) > 0 && (line.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// QSerialPort keeps errno from the failing system call in most paths.
int SystemErrorOf(QSerialPort::SerialPortError error)
{
    return errno != 0 ? errno : NearestSystemError(error);
}

}  // namespace quillon::serial_line_os

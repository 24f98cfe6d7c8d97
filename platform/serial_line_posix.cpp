#include "platform/serial_line_os.h"

#include "platform/port_errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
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

int HoldExclusively(QSerialPort& port)
{
    if (::flock(int(port.handle()), LOCK_EX | LOCK_NB) == 0)
        return 0;
    return errno == EWOULDBLOCK ? EBUSY : errno;
}

namespace {

// Where QSerialPort may have put its lock file, by the name it gives it.
QStringList LockFiles(const QString& location)
{
    QStringList names;
    for (const QString& device : {location, QFileInfo(location).canonicalFilePath()}) {
        if (device.isEmpty())
            continue;
        QString name = device.startsWith(QLatin1String("/dev/")) ? device.mid(5) : device;
        name = QStringLiteral("LCK..") + name.replace(u'/', u'_');
        for (const QString& folder : {QStringLiteral("/var/lock"), QStringLiteral("/etc/locks"),
                                      QStringLiteral("/var/spool/locks"), QStringLiteral("/var/spool/uucp"),
                                      QStringLiteral("/tmp"), QStringLiteral("/var/tmp"), QDir::tempPath()}) {
            if (!names.contains(folder + u'/' + name))
                names.append(folder + u'/' + name);
        }
    }
    return names;
}

// Every program of ours holds its port with HoldExclusively: a lock taken
// here means none does.
bool NoProgramOfOursHolds(const QString& location)
{
    const int fd = ::open(QFile::encodeName(location).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

}  // namespace

void RemoveLockOfNoHolder(const QString& location, const QString& programName)
{
    const int before = errno;
    for (const QString& path : LockFiles(location)) {
        QFile lock(path);
        if (!lock.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> lines = lock.read(256).split('\n');
        lock.close();
        const pid_t pid = lines.value(0).trimmed().toInt();
        const bool alive = pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
        if (alive && QString::fromUtf8(lines.value(1).trimmed()) == programName && NoProgramOfOursHolds(location))
            QFile::remove(path);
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

// QSerialPort's own reader is the read notifier among its children; one of
// an earlier open may still wait for its deletion on a descriptor of the
// same number, so every one there is set aside. Were none to be found
// (another Qt), QSerialPort goes on reading and nothing is lost.
bool TakeOverReading(QSerialPort& port)
{
    bool found = false;
    for (QSocketNotifier* notifier : port.findChildren<QSocketNotifier*>(Qt::FindDirectChildrenOnly)) {
        if (notifier->type() == QSocketNotifier::Read && notifier->socket() == port.handle()) {
            notifier->setEnabled(false);
            found = true;
        }
    }
    return found;
}

// A line that reads as end of file, or as "try again" while poll says it
// hung up, is gone: an I/O error.
qint64 ReadNow(QSerialPort& port, QByteArray& into, int& systemError)
{
    for (;;) {
        const ssize_t got = ::read(int(port.handle()), into.data(), size_t(into.size()));
        if (got > 0)
            return got;
        if (got < 0 && errno == EINTR)
            continue;
        const bool nothingYet = got == 0 || IsTransient(errno);
        if (nothingYet && !HungUp(port))
            return 0;
        systemError = nothingYet ? EIO : errno;
        return -1;
    }
}

std::optional<LineErrors> ErrorCounts(const QSerialPort& port)
{
    serial_icounter_struct counts {};
    if (::ioctl(int(port.handle()), TIOCGICOUNT, &counts) != 0)
        return std::nullopt;
    return LineErrors {.overruns = qint64(counts.overrun) + counts.buf_overrun,
                       .parity = counts.parity,
                       .framing = counts.frame,
                       .breaks = counts.brk};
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

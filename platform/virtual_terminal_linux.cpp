#include "platform/virtual_terminal.h"

#include "platform/path_check.h"
#include "platform/terminal_speed.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace quillon {

namespace {

// As much as the terminal hands over in one read, and the reads one turn
// of the loop takes before others have theirs.
constexpr qsizetype kReadBytes = 16384;
constexpr int kReadsPerTurn = 16;

QString SystemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QByteArray Native(const QString& path)
{
    return QFile::encodeName(path);
}

QString Target(const QString& link)
{
    return QFileInfo(link).symLinkTarget();
}

// Raw, as a serial port a program has set up, at the speed, stop bits and
// flow control asked; with extended processing, so that every setting a
// program makes is told to the other side.
bool SetUp(int slave, const LineSettings& initial)
{
    termios settings {};
    if (::tcgetattr(slave, &settings) != 0)
        return false;
    ::cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    if (initial.stopBits != QSerialPort::OneStop)
        settings.c_cflag |= CSTOPB;
    if (initial.flowControl == QSerialPort::HardwareControl)
        settings.c_cflag |= CRTSCTS;
    if (initial.flowControl == QSerialPort::SoftwareControl)
        settings.c_iflag |= IXON | IXOFF;
    settings.c_lflag |= EXTPROC;
    return ::tcsetattr(slave, TCSANOW, &settings) == 0 && SetTerminalSpeed(slave, initial.baudRate);
}

}  // namespace

QString VirtualTerminal::LinkProblem(const QString& link)
{
    struct stat found {};
    if (::lstat(Native(link).constData(), &found) != 0) {
        if (errno != ENOENT)
            return QStringLiteral("%1: %2").arg(link, SystemText(errno));
        const QString folder = QFileInfo(link).absolutePath();
        struct stat folderFound {};
        if (::stat(Native(folder).constData(), &folderFound) != 0 || !S_ISDIR(folderFound.st_mode))
            return QStringLiteral("%1: its folder %2 does not exist; make the folder or give another path")
                .arg(link, folder);
        if (::access(Native(folder).constData(), W_OK | X_OK) != 0)
            return QStringLiteral("%1: Quillon may not make a link in %2 (%3); give another path")
                .arg(link, folder, SystemText(errno));
        return {};
    }
    if (!S_ISLNK(found.st_mode))
        return QStringLiteral("%1 is %2, not a virtual port's link; give a path where nothing is yet")
            .arg(link, FileKindText(found.st_mode));
    const QString target = Target(link);
    if (!target.startsWith(QStringLiteral("/dev/pts/")))
        return QStringLiteral("%1 is a link to %2, not a virtual port's; give a path where nothing is yet")
            .arg(link, target);
    // A running virtual port keeps extended processing on its terminal,
    // which no other program sets but a Telnet server; a terminal that is
    // gone, or that is now some other program's, was left by a run that
    // ended without removing its link. (No lock marks it: programs take
    // their own lock on a serial port, and would find it taken.)
    const int probe = ::open(Native(target).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (probe < 0)
        return {};
    termios modes {};
    const bool held = ::tcgetattr(probe, &modes) == 0 && (modes.c_lflag & EXTPROC);
    ::close(probe);
    if (held)
        return QStringLiteral("%1 is the virtual port of another running Quillon (%2); stop that one or give "
                              "another path")
            .arg(link, target);
    return {};
}

VirtualTerminal::Made VirtualTerminal::Make(const QString& link, const LineSettings& initial)
{
    Made made;
    if (made.error = LinkProblem(link); !made.error.isEmpty())
        return made;
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master < 0) {
        made.error = QStringLiteral("no pseudo-terminal could be made: %1").arg(SystemText(errno));
        return made;
    }
    char name[128] = {};
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof name) != 0) {
        made.error = QStringLiteral("the pseudo-terminal could not be set up: %1").arg(SystemText(errno));
        ::close(master);
        return made;
    }
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    const int on = 1;
    if (slave < 0 || !SetUp(slave, initial) || ::ioctl(master, TIOCPKT, &on) != 0) {
        made.error = QStringLiteral("the pseudo-terminal %1 could not be set up: %2").arg(name, SystemText(errno));
        if (slave >= 0)
            ::close(slave);
        ::close(master);
        return made;
    }
    const group* dialout = ::getgrnam("dialout");
    if (!dialout || ::fchown(slave, uid_t(-1), dialout->gr_gid) != 0 || ::fchmod(slave, 0660) != 0)
        made.warning = QStringLiteral("%1 could not be given to the group dialout (%2): only this user may open it")
                           .arg(name, dialout ? SystemText(errno) : QStringLiteral("there is no such group"));
    // Put in place whole: a program never finds the path half made.
    const QByteArray placing = Native(link) + ".new-" + QByteArray::number(::getpid());
    ::unlink(placing.constData());
    if (::symlink(name, placing.constData()) != 0 || ::rename(placing.constData(), Native(link).constData()) != 0) {
        made.error = QStringLiteral("%1: the link could not be made: %2").arg(link, SystemText(errno));
        ::unlink(placing.constData());
        ::close(slave);
        ::close(master);
        return made;
    }
    made.terminal.reset(new VirtualTerminal(master, slave, QString::fromLocal8Bit(name), link));
    return made;
}

VirtualTerminal::VirtualTerminal(int master, int slave, QString terminalPath, QString link)
    : master_(master), slave_(slave), terminalPath_(std::move(terminalPath)), link_(std::move(link))
{
    buffer_.resize(kReadBytes + 1);
    reader_ = std::make_unique<QSocketNotifier>(master_, QSocketNotifier::Read);
    connect(reader_.get(), &QSocketNotifier::activated, this, &VirtualTerminal::Readable);
    writer_ = std::make_unique<QSocketNotifier>(master_, QSocketNotifier::Write);
    writer_->setEnabled(false);
    connect(writer_.get(), &QSocketNotifier::activated, this, &VirtualTerminal::WritePending);
}

VirtualTerminal::~VirtualTerminal()
{
    reader_.reset();
    writer_.reset();
    // Only the link this run made goes: another run may have put its own
    // in its place meanwhile.
    if (Target(link_) == terminalPath_)
        ::unlink(Native(link_).constData());
    ::close(slave_);
    ::close(master_);
}

LineSettings VirtualTerminal::Settings() const
{
    LineSettings settings;
    settings.port = terminalPath_;
    termios now {};
    if (::tcgetattr(slave_, &now) != 0)
        return settings;
    settings.baudRate = TerminalSpeed(slave_).value_or(settings.baudRate);
    settings.stopBits = (now.c_cflag & CSTOPB) ? QSerialPort::TwoStop : QSerialPort::OneStop;
    switch (now.c_cflag & CSIZE) {
    case CS5: settings.dataBits = QSerialPort::Data5; break;
    case CS6: settings.dataBits = QSerialPort::Data6; break;
    case CS7: settings.dataBits = QSerialPort::Data7; break;
    default: settings.dataBits = QSerialPort::Data8; break;
    }
    if (!(now.c_cflag & PARENB))
        settings.parity = QSerialPort::NoParity;
    else if (now.c_cflag & CMSPAR)
        settings.parity = (now.c_cflag & PARODD) ? QSerialPort::MarkParity : QSerialPort::SpaceParity;
    else
        settings.parity = (now.c_cflag & PARODD) ? QSerialPort::OddParity : QSerialPort::EvenParity;
    if (now.c_cflag & CRTSCTS)
        settings.flowControl = QSerialPort::HardwareControl;
    else if (now.c_iflag & (IXON | IXOFF))
        settings.flowControl = QSerialPort::SoftwareControl;
    else
        settings.flowControl = QSerialPort::NoFlowControl;
    return settings;
}

void VirtualTerminal::Write(QByteArrayView bytes)
{
    // With nothing before them, the bytes go straight from the caller's
    // buffer, and only what the terminal cannot take yet is copied.
    if (Waiting() == 0) {
        const ssize_t put = ::write(master_, bytes.data(), size_t(bytes.size()));
        const qsizetype written = put > 0 ? qsizetype(put) : 0;
        pending_.resize(0);
        pendingFrom_ = 0;
        pending_.append(bytes.sliced(written));
        writer_->setEnabled(Waiting() > 0);
        if (written > 0 && OnTaken)
            OnTaken();
        return;
    }
    pending_.append(bytes);
}

void VirtualTerminal::PauseReading(bool paused)
{
    reader_->setEnabled(!paused);
}

// In packet mode each read is either the program's bytes, after a zero, or
// a state byte alone; of the states only a change of settings matters.
void VirtualTerminal::Readable()
{
    for (int reads = 0; reads < kReadsPerTurn && reader_->isEnabled(); ++reads) {
        const ssize_t got = ::read(master_, buffer_.data(), size_t(buffer_.size()));
        if (got <= 0)
            return;
        const auto state = quint8(buffer_[0]);
        if (state == TIOCPKT_DATA) {
            if (got > 1 && OnBytes)
                OnBytes(QByteArrayView(buffer_.constData() + 1, got - 1));
        } else if (state & TIOCPKT_IOCTL) {
            KeepExtendedProcessing();
            if (OnSettings)
                OnSettings(Settings());
        }
    }
}

void VirtualTerminal::WritePending()
{
    const ssize_t put = ::write(master_, pending_.constData() + pendingFrom_, size_t(Waiting()));
    if (put > 0)
        pendingFrom_ += put;
    if (Waiting() == 0) {
        pending_.resize(0);
        pendingFrom_ = 0;
    } else if (pendingFrom_ > pending_.size() / 2) {
        // Taken more than half: the rest moves to the front, once.
        pending_.remove(0, pendingFrom_);
        pendingFrom_ = 0;
    }
    writer_->setEnabled(Waiting() > 0);
    if (put > 0 && OnTaken)
        OnTaken();
}

// A program that sets its local modes whole clears extended processing,
// and with it the news of its next settings: it is set again.
void VirtualTerminal::KeepExtendedProcessing()
{
    termios now {};
    if (::tcgetattr(slave_, &now) != 0 || (now.c_lflag & EXTPROC))
        return;
    now.c_lflag |= EXTPROC;
    ::tcsetattr(slave_, TCSANOW, &now);
}

}  // namespace quillon

#include "platform/com_port.h"

#include "forwarding/failures.h"
#include "platform/failure_report.h"

#include <QElapsedTimer>
#include <QScopeGuard>

#include <cerrno>
#include <climits>

#ifdef Q_OS_UNIX
#include <poll.h>
#include <unistd.h>
#include <termios.h>
#endif

namespace quillon {

namespace {

QString FunctionFailed(const char* function, int systemError)
{
    return QStringLiteral("%1 function failed (Error: %2)").arg(QLatin1String(function)).arg(systemError);
}

// QSerialPort keeps errno from the failing system call in most paths; the
// mapping covers the rest so the message always carries a number.
int SystemErrorOf(QSerialPort::SerialPortError error)
{
    if (errno != 0)
        return errno;
    switch (error) {
    case QSerialPort::DeviceNotFoundError: return ENOENT;
    case QSerialPort::PermissionError: return EACCES;
    case QSerialPort::UnsupportedOperationError: return EOPNOTSUPP;
    case QSerialPort::TimeoutError: return ETIMEDOUT;
    default: return EIO;
    }
}

QSerialPort::DataBits ToQt(TDataBits bits)
{
    switch (bits) {
    case TDataBits::dbFive: return QSerialPort::Data5;
    case TDataBits::dbSix: return QSerialPort::Data6;
    case TDataBits::dbSeven: return QSerialPort::Data7;
    case TDataBits::dbEight: break;
    }
    return QSerialPort::Data8;
}

QSerialPort::StopBits ToQt(TStopBits bits)
{
    switch (bits) {
    case TStopBits::sbOne5StopBits: return QSerialPort::OneAndHalfStop;
    case TStopBits::sbTwoStopBits: return QSerialPort::TwoStop;
    case TStopBits::sbOneStopBit: break;
    }
    return QSerialPort::OneStop;
}

QSerialPort::Parity ToQt(TParityBits parity)
{
    switch (parity) {
    case TParityBits::prOdd: return QSerialPort::OddParity;
    case TParityBits::prEven: return QSerialPort::EvenParity;
    case TParityBits::prMark: return QSerialPort::MarkParity;
    case TParityBits::prSpace: return QSerialPort::SpaceParity;
    case TParityBits::prNone: break;
    }
    return QSerialPort::NoParity;
}

bool HardwareHandshake(const TComFlowControl& flow)
{
    return flow.OutCTSFlow || flow.ControlRTS == TRTSFlowControl::rtsHandshake;
}

// DSR output flow, DTR handshaking and RTS toggling have no driver support
// here; asking for them makes the open fail like any refused setting.
bool Supported(const TComFlowControl& flow)
{
    return !flow.OutDSRFlow && flow.ControlDTR != TDTRFlowControl::dtrHandshake
        && flow.ControlRTS != TRTSFlowControl::rtsToggle;
}

}  // namespace

TComPort::TComPort(QObject* parent) : QObject(parent)
{
    connect(&port_, &QSerialPort::readyRead, this, &TComPort::DeliverReceived);
    connect(&port_, &QSerialPort::errorOccurred, this, &TComPort::OnPortError);
    reopenTimer_.setInterval(kReopenIntervalMs);
    connect(&reopenTimer_, &QTimer::timeout, this, &TComPort::TryReopen);
}

TComPort::~TComPort()
{
    OnRxChar = nullptr;
    port_.disconnect(this);
    port_.close();
}

void TComPort::FailOpen(int systemError)
{
    port_.close();
    throw EComPort(QStringLiteral("Unable to open com port (Error: %1)").arg(systemError));
}

void TComPort::Open()
{
    if (port_.isOpen())
        return;
    if (!Supported(settings_.FlowControl))
        FailOpen(EOPNOTSUPP);

    port_.setPortName(settings_.Port);
    port_.setBaudRate(BaudRateValue(settings_.BaudRate, settings_.CustomBaudRate));
    port_.setDataBits(ToQt(settings_.DataBits));
    port_.setStopBits(ToQt(settings_.StopBits));
    port_.setParity(ToQt(settings_.Parity));
    port_.setFlowControl(QSerialPort::NoFlowControl);

    errno = 0;
    if (!port_.open(QIODevice::ReadWrite))
        FailOpen(SystemErrorOf(port_.error()));
    errno = 0;
    ApplyFlowControl();
    ApplyModemLines();
    failureReported_ = false;
    receivedDuringWrite_ = false;
}

void TComPort::ApplyFlowControl()
{
    const TComFlowControl& flow = settings_.FlowControl;
#ifdef Q_OS_UNIX
    termios attributes {};
    if (::tcgetattr(port_.handle(), &attributes) != 0)
        FailOpen(errno);
    attributes.c_cflag &= ~tcflag_t(CRTSCTS);
    attributes.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY);
    if (HardwareHandshake(flow))
        attributes.c_cflag |= CRTSCTS;
    if (flow.XonXoffOut)
        attributes.c_iflag |= IXON;
    if (flow.XonXoffIn)
        attributes.c_iflag |= IXOFF;
    attributes.c_cc[VSTART] = 17;
    attributes.c_cc[VSTOP] = 19;
    if (::tcsetattr(port_.handle(), TCSANOW, &attributes) != 0)
        FailOpen(errno);
#else
    QSerialPort::FlowControl mode = QSerialPort::NoFlowControl;
    if (HardwareHandshake(flow))
        mode = QSerialPort::HardwareControl;
    else if (flow.XonXoffIn || flow.XonXoffOut)
        mode = QSerialPort::SoftwareControl;
    if (!port_.setFlowControl(mode))
        FailOpen(SystemErrorOf(port_.error()));
#endif
}

// Pseudo-terminals and adapters without modem lines cannot set DTR or RTS;
// the line is usable all the same, so only other refusals fail the open.
void TComPort::ApplyModemLines()
{
    const TComFlowControl& flow = settings_.FlowControl;
    const auto refused = [this](bool applied) {
        if (applied)
            return false;
        const bool unsupported = port_.error() == QSerialPort::UnsupportedOperationError;
        port_.clearError();
        return !unsupported;
    };
    if (refused(port_.setDataTerminalReady(flow.ControlDTR == TDTRFlowControl::dtrEnable)))
        FailOpen(SystemErrorOf(port_.error()));
    if (!HardwareHandshake(flow)
        && refused(port_.setRequestToSend(flow.ControlRTS == TRTSFlowControl::rtsEnable)))
        FailOpen(SystemErrorOf(port_.error()));
}

void TComPort::Close()
{
    reopenTimer_.stop();
    port_.close();
    receivedDuringWrite_ = false;
}

void TComPort::CloseLostDevice()
{
    Close();
    reopenTimer_.start();
}

// Runs quietly: the loss has been reported once already, and a device that
// is still away is the normal case here.
void TComPort::TryReopen()
{
    try {
        Open();
    } catch (const EComPort&) {
        return;
    }
    reopenTimer_.stop();
}

void TComPort::Write(const char* data, int count)
{
    if (!port_.isOpen())
        throw EComPort(QStringLiteral("Port Not Open"));
    if (count <= 0)
        return;

    writing_ = true;
    lastSystemError_ = 0;
    const auto finish = qScopeGuard([this] {
        writing_ = false;
        if (receivedDuringWrite_) {
            receivedDuringWrite_ = false;
            QMetaObject::invokeMethod(this, &TComPort::DeliverReceived, Qt::QueuedConnection);
        }
    });
    const auto writeFailed = [this] {
        const int systemError = lastSystemError_ ? lastSystemError_ : SystemErrorOf(port_.error());
        failureReported_ = true;
        CloseLostDevice();
        return EComPort(FunctionFailed("WriteFile", systemError));
    };

    // Most commands fit the driver's buffer at once: handed straight to the
    // line they need neither Qt's write notifier nor a wait, which is most
    // of the time a command spends here. Whatever is left goes through Qt.
    qint64 handedOver = 0;
#ifdef Q_OS_UNIX
    if (port_.bytesToWrite() == 0) {
        handedOver = ::write(int(port_.handle()), data, size_t(count));
        if (handedOver == count)
            return;
        if (handedOver < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                lastSystemError_ = errno;
                throw writeFailed();
            }
            handedOver = 0;
        }
    }
#endif
    errno = 0;
    const qint64 rest = count - handedOver;
    if (port_.write(data + handedOver, rest) != rest)
        throw writeFailed();

    // waitForBytesWritten returns after the first chunk reaches the driver,
    // so keep waiting until everything is handed over or the deadline passes.
    const qint64 deadlineMs = 1000 + 100 * qint64(count);
    QElapsedTimer elapsed;
    elapsed.start();
    while (port_.isOpen() && port_.bytesToWrite() > 0) {
        const qint64 remaining = deadlineMs - elapsed.elapsed();
        if (remaining <= 0)
            break;
        errno = 0;
        if (port_.waitForBytesWritten(int(remaining)))
            continue;
        if (port_.error() == QSerialPort::TimeoutError || port_.error() == QSerialPort::NoError) {
            port_.clearError();
            continue;
        }
        throw writeFailed();
    }
    if (!port_.isOpen())
        throw writeFailed();
    if (const qint64 unsent = port_.bytesToWrite(); unsent > 0) {
        // The rest must not reach the device glued to the next command.
        port_.clear(QSerialPort::Output);
        throw EComPort(QStringLiteral("Write timed out: %1 of %2 bytes sent").arg(count - unsent).arg(count));
    }
}

QByteArray TComPort::ReadStr(int count)
{
    if (!port_.isOpen())
        throw EComPort(QStringLiteral("Port Not Open"));
    return port_.read(count);
}

void TComPort::DeliverReceived()
{
    if (writing_) {
        receivedDuringWrite_ = true;
        return;
    }
    if (delivering_)
        return;
    delivering_ = true;
    const auto finish = qScopeGuard([this] { delivering_ = false; });
    while (port_.isOpen() && OnRxChar) {
        const qint64 waiting = port_.bytesAvailable();
        if (waiting <= 0)
            break;
        RunGuarded([&] { OnRxChar(int(qMin<qint64>(waiting, INT_MAX))); });
        if (port_.bytesAvailable() >= waiting)
            break;
    }
}

bool TComPort::LineHungUp() const
{
#ifdef Q_OS_UNIX
    pollfd line {int(port_.handle()), POLLIN, 0};
    return ::poll(&line, 1, 0) > 0 && (line.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
#else
    return false;
#endif
}

// A vanished device makes QSerialPort report an error on every pass of the
// event loop; report it once and close, so the program goes quiet until the
// device can be opened again.
void TComPort::OnPortError(QSerialPort::SerialPortError error)
{
    int systemError = SystemErrorOf(error);
    if (error != QSerialPort::ReadError && error != QSerialPort::WriteError
        && error != QSerialPort::ResourceError)
        return;
    // Qt also reports a read that found the data already taken (by the wait
    // inside Write) and a write the driver could not take yet; the device is
    // fine in both cases. errno is stale when a hung-up line reads as end of
    // file, so the line itself is asked.
    if (systemError == EAGAIN || systemError == EWOULDBLOCK || systemError == EINTR) {
        if (!LineHungUp()) {
            port_.clearError();
            return;
        }
        systemError = EIO;
    }
    if (writing_) {
        lastSystemError_ = systemError;
        return;
    }
    if (failureReported_)
        return;
    failureReported_ = true;
    const char* function = error == QSerialPort::WriteError ? "WriteFile" : "ReadFile";
    QMetaObject::invokeMethod(this, &TComPort::CloseLostDevice, Qt::QueuedConnection);
    ReportFailure(FunctionFailed(function, systemError));
}

}  // namespace quillon

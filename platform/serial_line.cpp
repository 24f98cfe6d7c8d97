/*
 * Keeps a serial port open across losses of its device. OpenLine sets the port up and throws on
 * failure; after a loss, or a failed OpenOrWait, a timer runs TryReopen until the device is back.
 * Received bytes come either through ReadWaiting, when the descriptor's reading was taken over
 * from Qt, or through DeliverReceived on Qt's readyRead. Read and port errors pass through
 * JudgeFailure, which lets passing ones go and queues LoseDevice for the rest. openedBefore_
 * decides whether a return is told as Open or Reopened.
 */
#include "platform/serial_line.h"

#include "platform/failures.h"
#include "platform/port_errors.h"
#include "platform/serial_line_os.h"

#include <QCoreApplication>
#include <QScopeGuard>

#include <cerrno>

namespace quillon {

namespace {

QString FunctionFailed(const char* function, int systemError)
{
    return QStringLiteral("%1 function failed (Error: %2)").arg(QLatin1String(function)).arg(systemError);
}

// For error 5 the text is "WriteFile function failed (Error: 5)".
QString WriteFailedText(int systemError)
{
    return FunctionFailed("WriteFile", systemError);
}

}  // namespace

SerialLine::SerialLine(QObject* parent) : QObject(parent)
{
    connect(&port_, &QSerialPort::readyRead, this, &SerialLine::DeliverReceived);
    connect(&port_, &QSerialPort::errorOccurred, this, &SerialLine::OnPortError);
    reopenTimer_.setInterval(kReopenIntervalMs);
    connect(&reopenTimer_, &QTimer::timeout, this, &SerialLine::TryReopen);
    writer_.OnFinished = [this](quint64 tag, QByteArrayView bytes) {
        if (OnWriteFinished)
            OnWriteFinished(tag, bytes);
    };
    writer_.OnFailed = [this](quint64 tag, const WriteFailure& failure) {
        if (OnWriteFailed)
            OnWriteFailed(tag, failure);
    };
    writer_.OnLineFailed = [this](int systemError) { LoseDevice(WriteFailedText(systemError)); };
}

SerialLine::~SerialLine()
{
    OnReceived = nullptr;
    writer_.DropAll();
    port_.disconnect(this);
    ClosePort();
}

void SerialLine::FailOpen(int systemError)
{
    // Both are set before ClosePort, since closing resets the port's error text. This method
    // always throws, so its callers need no return after it.
    openError_ = systemError;
    openErrorText_ = port_.error() == QSerialPort::NoError || systemError == EOPNOTSUPP ? qt_error_string(systemError)
                                                                                        : port_.errorString();
    ClosePort();
    throw SerialOpenError(QStringLiteral("Unable to open com port (Error: %1)").arg(systemError));
}

void SerialLine::Open()
{
    if (port_.isOpen())
        return;
    reopenTimer_.stop();
    OpenLine();
    openedBefore_ = true;
    emit LineStateChanged(SerialLineState::Open, QString());
}

void SerialLine::OpenOrWait()
{
    try {
        Open();
    } catch (const SerialOpenError&) {
        // TryReopen then tells the first success as Open, not as Reopened. The exception still
        // goes on to the caller, though the timer is already trying again.
        openedBefore_ = false;
        reopenTimer_.start();
        emit LineStateChanged(SerialLineState::Waiting, openErrorText_);
        throw;
    }
}

void SerialLine::OpenLine()
{
    port_.setPortName(settings_.port);
    port_.setBaudRate(settings_.baudRate);
    port_.setDataBits(settings_.dataBits);
    port_.setStopBits(settings_.stopBits);
    port_.setParity(settings_.parity);
    port_.setFlowControl(QSerialPort::NoFlowControl);

    serial_line_os::RemoveLockOfNoHolder(settings_.port, QCoreApplication::applicationName());
    // Cleared so that a number left by earlier work is not taken for this call's error.
    errno = 0;
    if (!port_.open(QIODevice::ReadWrite))
        FailOpen(serial_line_os::SystemErrorOf(port_.error()));
    if (const int held = serial_line_os::HoldExclusively(port_))
        FailOpen(held);
    errno = 0;
    ApplyFlowControl();
    ApplyModemLines();
    serial_line_os::AskForLowLatency(port_);
    // Settles which of the two reading paths serves this opening. A pause made earlier, even while
    // the port was closed, still holds, so the watch is set only when reading is not paused.
    takenOverReading_ = serial_line_os::TakeOverReading(port_);
    if (!readingPaused_)
        WatchReading();
    failureReported_ = false;
}

void SerialLine::WatchReading()
{
    if (takenOverReading_)
        readWatch_ = std::make_unique<ReadWatch>(
            int(port_.handle()), [](void* line) { static_cast<SerialLine*>(line)->ReadWaiting(); }, this);
}

// What came while paused is read on the loop's next turn, not from inside
// the call that resumes.
void SerialLine::PauseReading(bool paused)
{
    if (paused == readingPaused_)
        return;
    readingPaused_ = paused;
    if (paused) {
        readWatch_.reset();
        return;
    }
    // With the port closed only the flag changes, and OpenLine goes by it later.
    if (!port_.isOpen())
        return;
    WatchReading();
    QTimer::singleShot(0, this, [this] {
        // Things may have changed before this turn came: the line may be paused again or closed.
        if (readingPaused_ || !port_.isOpen())
            return;
        if (takenOverReading_)
            ReadWaiting();
        else
            DeliverReceived();
    });
}

// The watch goes before the descriptor it watches.
void SerialLine::ClosePort()
{
    readWatch_.reset();
    port_.close();
}

void SerialLine::ApplyFlowControl()
{
    if (const int systemError = serial_line_os::ApplyFlowControl(port_, settings_.flowControl))
        FailOpen(systemError);
}

// Pseudo-terminals and adapters without modem lines cannot set DTR or RTS;
// the line is usable all the same, so only other refusals fail the open.
void SerialLine::ApplyModemLines()
{
    const auto refused = [this](bool applied) {
        if (applied)
            return false;
        const bool unsupported = port_.error() == QSerialPort::UnsupportedOperationError;
        port_.clearError();
        return !unsupported;
    };
    if (refused(port_.setDataTerminalReady(false)))
        FailOpen(serial_line_os::SystemErrorOf(port_.error()));
    // Under hardware flow control RTS belongs to the driver, so it is left alone.
    if (settings_.flowControl != QSerialPort::HardwareControl && refused(port_.setRequestToSend(false)))
        FailOpen(serial_line_os::SystemErrorOf(port_.error()));
}

void SerialLine::Close()
{
    // Waiting for a device counts as up too, so giving up the wait is told as Closed, while
    // closing an idle line tells nothing.
    const bool wasUp = port_.isOpen() || reopenTimer_.isActive();
    reopenTimer_.stop();
    writer_.DropAll();
    ClosePort();
    if (wasUp)
        emit LineStateChanged(SerialLineState::Closed, QString());
}

void SerialLine::CloseLostDevice(const QString& reason)
{
    // Makes the next success of TryReopen count as Reopened, even if Open was never the call that
    // got the line up.
    openedBefore_ = true;
    writer_.DropAll();
    ClosePort();
    reopenTimer_.start();
    emit LineStateChanged(SerialLineState::Lost, reason);
}

// Runs quietly: the failure has been reported once already, and a device
// that is still away is the normal case here; only a new reason is told.
void SerialLine::TryReopen()
{
    const QString reasonBefore = openErrorText_;
    try {
        OpenLine();
    } catch (const SerialOpenError&) {
        // If the reason changes from a missing device to a denied permission, Waiting is told
        // again; the same reason twice is not. After a loss, failed tries stay silent.
        if (!openedBefore_ && openErrorText_ != reasonBefore)
            emit LineStateChanged(SerialLineState::Waiting, openErrorText_);
        return;
    }
    reopenTimer_.stop();
    emit LineStateChanged(openedBefore_ ? SerialLineState::Reopened : SerialLineState::Open, QString());
    openedBefore_ = true;
}

void SerialLine::DeliverReceived()
{
    // OnReceived may lead back here, for instance through a write that makes the port signal new
    // data. A nested read would overwrite received_ while the taker still looks at it; the outer
    // loop picks up what came meanwhile.
    if (delivering_)
        return;
    delivering_ = true;
    const auto finish = qScopeGuard([this] { delivering_ = false; });
    qint64 waiting = 0;
    while (port_.isOpen() && !readingPaused_ && OnReceived && (waiting = port_.bytesAvailable()) > 0) {
        if (received_.size() < waiting)
            received_.resize(waiting);
        const qint64 got = port_.read(received_.data(), waiting);
        if (got <= 0)
            break;
        OnReceived(QByteArrayView(received_.constData(), got));
    }
}

void SerialLine::ReadWaiting()
{
    if (delivering_)
        return;
    delivering_ = true;
    const auto finish = qScopeGuard([this] { delivering_ = false; });
    constexpr qsizetype kReadBytes = 16 * 1024;
    // With a buffer of 16384 and 20000 bytes waiting, the first read fills it and the loop goes
    // on; the second gets 3616 and ends it, as a short read means nothing more waits.
    if (received_.size() < kReadBytes)
        received_.resize(kReadBytes);
    // Read even with no one to take the bytes: a device that went away is
    // only seen so.
    while (port_.isOpen() && !readingPaused_) {
        int systemError = 0;
        const qint64 got = serial_line_os::ReadNow(port_, received_, systemError);
        // The loss is only queued here, so the port stays open until this loop has returned.
        if (got < 0)
            JudgeFailure(QSerialPort::ReadError, systemError);
        if (got <= 0)
            return;
        if (OnReceived)
            OnReceived(QByteArrayView(received_.constData(), got));
        if (got < received_.size())
            return;
    }
}

// A vanished device makes QSerialPort report an error on every pass of the
// event loop; report it once and close, so the program goes quiet until the
// device can be opened again.
void SerialLine::OnPortError(QSerialPort::SerialPortError error)
{
    if (error != QSerialPort::ReadError && error != QSerialPort::WriteError && error != QSerialPort::ResourceError)
        return;
    JudgeFailure(error, serial_line_os::SystemErrorOf(error));
}

void SerialLine::JudgeFailure(QSerialPort::SerialPortError error, int reported)
{
    // The line is asked only when the error says "try again"; other errors count as a loss by
    // themselves.
    const bool hungUp = IsTransient(reported) && serial_line_os::HungUp(port_);
    const PortErrorVerdict verdict = JudgePortError(error, reported, hungUp);
    if (!verdict.deviceLost) {
        port_.clearError();
        return;
    }
    if (failureReported_)
        return;
    failureReported_ = true;
    const QString message =
        FunctionFailed(error == QSerialPort::WriteError ? "WriteFile" : "ReadFile", verdict.systemError);
    // Queued because this may run inside the port's own signal or a read loop, where closing the
    // port would pull it from under them. failureReported_ is already set, so further errors
    // before that turn add no second report.
    QMetaObject::invokeMethod(
        this, [this, message] { LoseDevice(message); }, Qt::QueuedConnection);
}

// Told once: through the writes it drops when some were waiting, else as a
// failure of its own.
void SerialLine::LoseDevice(const QString& message)
{
    failureReported_ = true;
    // The line may have been closed between the queuing and this call; then there is nothing left
    // to lose.
    if (!port_.isOpen())
        return;
    if (!writer_.DropAll(message))
        emit Failed(message);
    CloseLostDevice(message);
}

WriteResult SerialLine::Write(QByteArrayView bytes, quint64 tag)
{
    if (!port_.isOpen())
        return {WriteResult::Outcome::Refused, QStringLiteral("Port Not Open"), true};
    int systemError = 0;
    WriteResult result = writer_.Write(bytes, tag, systemError);
    // The failure goes back in the result, so Failed is not emitted as well. A refusal without
    // lineDown leaves the line open.
    if (result.outcome == WriteResult::Outcome::Refused && result.lineDown) {
        result.failure = WriteFailedText(systemError);
        // Keeps an error the port may still report for this failure from being told again;
        // OpenLine clears it once the line is back.
        failureReported_ = true;
        CloseLostDevice(result.failure);
    }
    return result;
}

}  // namespace quillon

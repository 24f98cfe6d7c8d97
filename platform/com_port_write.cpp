#include "platform/com_port.h"

#include "forwarding/failures.h"
#include "platform/serial_line_os.h"

#include <QElapsedTimer>
#include <QScopeGuard>

#include <cerrno>

namespace quillon {

qint64 WriteDeadlineMs(qsizetype bytes)
{
    return kWriteDeadlineFixedMs + kWriteDeadlinePerByteMs * qint64(bytes);
}

void TComPort::FailWrite(int systemError)
{
    failureReported_ = true;
    const QString message = QStringLiteral("WriteFile function failed (Error: %1)").arg(systemError);
    CloseLostDevice(message);
    throw EComPort(message);
}

void TComPort::Write(QByteArrayView bytes)
{
    if (!port_.isOpen())
        throw EComPort(QStringLiteral("Port Not Open"));
    if (bytes.isEmpty())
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

    // Most commands fit the driver's buffer at once: handed straight to the
    // line they need neither Qt's write notifier nor a wait, which is most
    // of the time a command spends here. Whatever is left goes through Qt.
    int systemError = 0;
    const qint64 handedOver = serial_line_os::WriteNow(port_, bytes, systemError);
    if (handedOver < 0)
        FailWrite(systemError);
    if (handedOver < bytes.size())
        WriteRestThroughQt(bytes.sliced(handedOver), bytes.size());
}

// Blocks until the rest is handed to the driver or the deadline for the
// whole command has passed; the rest must then not reach the device glued
// to the next command.
void TComPort::WriteRestThroughQt(QByteArrayView rest, qsizetype count)
{
    errno = 0;
    const auto failed = [this] {
        FailWrite(lastSystemError_ ? lastSystemError_ : serial_line_os::SystemErrorOf(port_.error()));
    };
    if (port_.write(rest.data(), rest.size()) != rest.size())
        failed();

    // waitForBytesWritten returns after the first chunk reaches the driver,
    // so keep waiting until everything is handed over or the deadline passes.
    const qint64 deadlineMs = WriteDeadlineMs(count);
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
        failed();
    }
    if (!port_.isOpen())
        failed();
    if (const qint64 unsent = port_.bytesToWrite(); unsent > 0) {
        port_.clear(QSerialPort::Output);
        throw EComPort(QStringLiteral("Write timed out: %1 of %2 bytes sent").arg(count - unsent).arg(count));
    }
}

}  // namespace quillon

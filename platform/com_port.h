#pragma once

#include "forwarding/serial_link.h"
#include "platform/com_port_settings.h"
#include "platform/serial_line_state.h"

#include <QObject>
#include <QSerialPort>
#include <QTimer>

#include <functional>

namespace quillon {

// A held write gives up after a fixed part plus a part per byte.
inline constexpr int kWriteDeadlineFixedMs = 1000;
inline constexpr int kWriteDeadlinePerByteMs = 100;
qint64 WriteDeadlineMs(qsizetype bytes);

// The serial link: stored line settings, an exclusive open, blocking writes
// with a deadline, and what the line receives pushed as it arrives. A
// device that goes away is reported once and reopened with the same
// settings as soon as it can be.
class TComPort : public QObject, public SerialLink {
    Q_OBJECT

public:
    static constexpr int kReopenIntervalMs = 1000;

    explicit TComPort(QObject* parent = nullptr);
    ~TComPort() override;

    const TComPortSettings& Settings() const { return settings_; }
    // Takes effect at the next Open.
    void SetSettings(const TComPortSettings& settings) { settings_ = settings; }

    // Throws EComPort "Unable to open com port (Error: N)" and leaves the
    // port closed when the device or one of the settings is refused.
    void Open();
    // As Open, but a port that cannot be opened is tried again every second
    // until it opens or is closed; the failure is still thrown.
    void OpenOrWait();
    // The system's error number and its text for the last failed open.
    int OpenError() const { return openError_; }
    const QString& OpenErrorText() const { return openErrorText_; }
    // Closes the port for good: no reopening until the next Open.
    void Close();
    bool Connected() const { return port_.isOpen(); }
    // True while a device is being waited for.
    bool Reopening() const { return reopenTimer_.isActive(); }

    void Write(QByteArrayView bytes) override;

    // Everything the line receives, in order, as it arrives; never called
    // again before it returns, nor while a Write is under way. Must not throw.
    std::function<void(const QByteArray& bytes)> OnReceived;

signals:
    // A device that went away while nothing was being written; reported once.
    void Failed(const QString& message);
    // `reason` says why a line was lost.
    void LineStateChanged(quillon::SerialLineState state, const QString& reason);

private:
    void OpenLine();
    void ApplyModemLines();
    void ApplyFlowControl();
    void DeliverReceived();
    void OnPortError(QSerialPort::SerialPortError error);
    void CloseLostDevice(const QString& reason);
    void TryReopen();
    [[noreturn]] void FailOpen(int systemError);
    [[noreturn]] void FailWrite(int systemError);
    void WriteRestThroughQt(QByteArrayView rest, qsizetype count);

    QSerialPort port_;
    QTimer reopenTimer_;
    TComPortSettings settings_;
    bool writing_ = false;
    bool delivering_ = false;
    bool receivedDuringWrite_ = false;
    bool failureReported_ = false;
    int lastSystemError_ = 0;
    int openError_ = 0;
    QString openErrorText_;
    bool openedBefore_ = false;
};

}  // namespace quillon

#pragma once

#include "forwarding/line_errors.h"

#include "forwarding/line_output.h"
#include "platform/io_event_dispatcher.h"
#include "platform/line_settings.h"
#include "platform/serial_line_state.h"
#include "platform/serial_writer.h"

#include <QObject>
#include <QSerialPort>
#include <QTimer>

#include <functional>
#include <memory>

namespace quillon {

// The serial link: stored line settings, an exclusive open, writes that
// never wait (SerialWriter), and what the line receives pushed as it
// arrives. A device that goes away is reported once and reopened with the
// same settings as soon as it can be.
class SerialLine : public QObject, public LineOutput {
    Q_OBJECT

public:
    // How long between tries of an absent or lost port, unless told.
    static constexpr int kReopenIntervalMs = 1000;

    explicit SerialLine(QObject* parent = nullptr);
    ~SerialLine() override;

    const LineSettings& Settings() const { return settings_; }
    // Takes effect at the next Open.
    void SetSettings(const LineSettings& settings) { settings_ = settings; }

    // How long between tries of a port that is absent or lost: tests that
    // watch several tries need not wait seconds for them.
    void SetReopenInterval(int ms) { reopenTimer_.setInterval(ms); }

    // Throws SerialOpenError "Unable to open com port (Error: N)" and leaves the
    // port closed when the device or one of the settings is refused.
    void Open();
    // As Open, but a port that cannot be opened is tried again at the reopen
    // interval until it opens or is closed; the failure is still thrown.
    void OpenOrWait();
    // The system's error number for the last failed open.
    int OpenError() const { return openError_; }
    // Closes the port for good: no reopening until the next Open.
    void Close();
    bool Connected() const { return port_.isOpen(); }
    // True while a device is being waited for.
    bool Reopening() const { return reopenTimer_.isActive(); }

    WriteResult Write(QByteArrayView bytes, quint64 tag) override;

    // The line as a remote serial port's client drives it (serial_line_control.cpp),
    // while it is open. What the port took is what Settings() says afterwards,
    // and what a reopen uses, until SetSettings.
    void ChangeSettings(const LineSettings& settings);
    // False when the port has no such line or refused.
    bool SetDataTerminalReady(bool on);
    bool SetRequestToSend(bool on);
    bool SetBreak(bool on);
    bool DataTerminalReady();
    bool RequestToSend();
    bool BreakOn() const { return breakOn_; }
    // Drops what was received and not read, and what waits to be sent.
    void Purge(bool received, bool toSend);
    // While paused the line is not read: what the device sends waits in
    // the system, which holds the device back where flow control is on.
    // A device lost meanwhile is seen once reading goes on.
    void PauseReading(bool paused);
    // The modem's signals as the port reads them now.
    QSerialPort::PinoutSignals ModemSignals();
    // What the port's driver counted going wrong since it started
    // counting; none where it counts nothing (a pseudo-terminal, a USB
    // adapter whose driver keeps no counts) or the port is closed.
    std::optional<LineErrors> ErrorCounts();
    // Where the counts come from, for tests that stand in for a port's
    // driver; the port's own by default.
    std::function<std::optional<LineErrors>()> errorCountSource;

    // Everything the line receives, in order, as it arrives; never called
    // again before it returns. The bytes are valid during the call only.
    // Must not throw.
    std::function<void(QByteArrayView bytes)> OnReceived;
    // How writes that had to wait ended, in order (SerialWriter).
    std::function<void(quint64 tag, QByteArrayView bytes)> OnWriteFinished;
    std::function<void(quint64 tag, const WriteFailure& failure)> OnWriteFailed;

signals:
    // A device that went away while nothing waited to be written; reported
    // once. With writes waiting, their failure tells it instead.
    void Failed(const QString& message);
    // `reason` says why a line was lost.
    void LineStateChanged(quillon::SerialLineState state, const QString& reason);

private:
    void OpenLine();
    void ApplyModemLines();
    void ApplyFlowControl();
    void DeliverReceived();
    // The line read straight from the loop's wait (ReadWatch), when it could
    // be taken from QSerialPort.
    void ReadWaiting();
    void WatchReading();
    void OnPortError(QSerialPort::SerialPortError error);
    void JudgeFailure(QSerialPort::SerialPortError error, int systemError);
    void ClosePort();
    void CloseLostDevice(const QString& reason);
    void TryReopen();
    void LoseDevice(const QString& message);
    [[noreturn]] void FailOpen(int systemError);

    QSerialPort port_;
    std::unique_ptr<ReadWatch> readWatch_;
    // The line is read here rather than by QSerialPort.
    bool takenOverReading_ = false;
    SerialWriter writer_ {port_};
    QTimer reopenTimer_;
    LineSettings settings_;
    bool breakOn_ = false;
    bool delivering_ = false;
    bool readingPaused_ = false;
    QByteArray received_;  // kept between reads: no allocation per read
    bool failureReported_ = false;
    int openError_ = 0;
    QString openErrorText_;
    bool openedBefore_ = false;
};

}  // namespace quillon

#pragma once

#include "forwarding/serial_link.h"
#include "platform/com_port_settings.h"

#include <QObject>
#include <QSerialPort>
#include <QTimer>

#include <functional>

namespace quillon {

// The serial link: stored line settings, an exclusive open, blocking writes
// with a deadline, reads that never wait, and the characters-received event
// delivered on the main thread. A device that goes away is reported once and
// reopened with the same settings as soon as it can be.
class TComPort : public QObject, public SerialLink {
    Q_OBJECT

public:
    explicit TComPort(QObject* parent = nullptr);
    ~TComPort() override;

    const TComPortSettings& Settings() const { return settings_; }
    // Takes effect at the next Open.
    void SetSettings(const TComPortSettings& settings) { settings_ = settings; }

    // Throws EComPort "Unable to open com port (Error: N)" and leaves the
    // port closed when the device or one of the settings is refused.
    void Open();
    // Closes the port for good: no reopening until the next Open.
    void Close();
    bool Connected() const { return port_.isOpen(); }
    // True while a lost device is being waited for.
    bool Reopening() const { return reopenTimer_.isActive(); }

    static constexpr int kReopenIntervalMs = 1000;

    void Write(const char* data, int count) override;
    QByteArray ReadStr(int count) override;

    // Called with the number of bytes waiting; never re-entered, never
    // while a Write is under way.
    std::function<void(int Count)> OnRxChar;

private:
    void ApplyModemLines();
    void ApplyFlowControl();
    void DeliverReceived();
    void OnPortError(QSerialPort::SerialPortError error);
    bool LineHungUp() const;
    void CloseLostDevice();
    void TryReopen();
    [[noreturn]] void FailOpen(int systemError);

    QSerialPort port_;
    QTimer reopenTimer_;
    TComPortSettings settings_;
    bool writing_ = false;
    bool delivering_ = false;
    bool receivedDuringWrite_ = false;
    bool failureReported_ = false;
    int lastSystemError_ = 0;
};

}  // namespace quillon

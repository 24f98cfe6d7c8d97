/*
 * Drives the serial line while it is in use: settings, modem lines, break, purging and status
 * reads. The calls go to the shared port_ directly and look first whether it is open; on a closed
 * port they fail, do nothing or give an empty answer, except that ChangeSettings stores its
 * argument for the next open. settings_ and breakOn_ keep what was set.
 */
#include "platform/serial_line.h"
#include "platform/serial_line_os.h"

namespace quillon {

// Each setting goes to the port on its own: one the port refuses (a rate
// the adapter cannot make) leaves the others in force, and what is in
// force is read back rather than assumed.
void SerialLine::ChangeSettings(const LineSettings& settings)
{
    if (!port_.isOpen()) {
        settings_ = settings;
        return;
    }
    port_.setBaudRate(settings.baudRate);
    port_.setDataBits(settings.dataBits);
    port_.setParity(settings.parity);
    port_.setStopBits(settings.stopBits);
    // Compared with the stored mode, so an unchanged one is not applied again.
    if (settings.flowControl != settings_.flowControl) {
        settings_.flowControl = settings.flowControl;
        serial_line_os::ApplyFlowControl(port_, settings.flowControl);
    }
    // A refused setting leaves its error on the port, where a later look at error() would find it.
    port_.clearError();
    settings_.baudRate = port_.baudRate();
    settings_.dataBits = port_.dataBits();
    settings_.parity = port_.parity();
    settings_.stopBits = port_.stopBits();
}

bool SerialLine::SetDataTerminalReady(bool on)
{
    const bool set = port_.isOpen() && port_.setDataTerminalReady(on);
    port_.clearError();
    return set;
}

bool SerialLine::SetRequestToSend(bool on)
{
    const bool set = port_.isOpen() && port_.setRequestToSend(on);
    port_.clearError();
    return set;
}

bool SerialLine::SetBreak(bool on)
{
    const bool set = port_.isOpen() && port_.setBreakEnabled(on);
    port_.clearError();
    // A refused change leaves BreakOn() at the last state the port took.
    if (set)
        breakOn_ = on;
    return set;
}

bool SerialLine::DataTerminalReady()
{
    return port_.isOpen() && port_.isDataTerminalReady();
}

bool SerialLine::RequestToSend()
{
    return port_.isOpen() && port_.isRequestToSend();
}

void SerialLine::Purge(bool received, bool toSend)
{
    if (!port_.isOpen() || (!received && !toSend))
        return;
    // Writes still queued in writer_ are outside QSerialPort's buffers, so port_.clear() alone
    // would not reach them and they would go out after the purge.
    if (toSend)
        writer_.DropAll();
    port_.clear(received && toSend ? QSerialPort::AllDirections : received ? QSerialPort::Input : QSerialPort::Output);
    port_.clearError();
}

std::optional<LineErrors> SerialLine::ErrorCounts()
{
    if (errorCountSource)
        return errorCountSource();
    return port_.isOpen() ? serial_line_os::ErrorCounts(port_) : std::nullopt;
}

QSerialPort::PinoutSignals SerialLine::ModemSignals()
{
    if (!port_.isOpen())
        return QSerialPort::NoSignal;
    const QSerialPort::PinoutSignals signalsNow = port_.pinoutSignals();
    port_.clearError();
    return signalsNow;
}

}  // namespace quillon

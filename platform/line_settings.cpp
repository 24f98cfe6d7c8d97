/*
 * Holds the words for the serial line's settings: the system's first port name, fixed tables that
 * pair each QSerialPort value with its text, and a phrase for flow control. The tables are static,
 * so they are still there for the caller after the function returns.
 */
#include "platform/line_settings.h"

#include <array>

namespace quillon {

QString DefaultPortName()
{
#ifdef Q_OS_WIN
    return QStringLiteral("COM1");
#else
    return QStringLiteral("ttyS0");
#endif
}

TextForms<QSerialPort::DataBits> DataBitsForms()
{
    static constexpr std::array<std::pair<QSerialPort::DataBits, const char*>, 4> kForms {
        {{QSerialPort::Data5, "5"}, {QSerialPort::Data6, "6"}, {QSerialPort::Data7, "7"}, {QSerialPort::Data8, "8"}}};
    return kForms;
}

TextForms<QSerialPort::StopBits> StopBitsForms()
{
    // The text cannot be had from the enum's number: Qt's OneAndHalfStop is 3 and TwoStop is 2, so
    // a cast would show 1.5 stop bits as 3.
    static constexpr std::array<std::pair<QSerialPort::StopBits, const char*>, 3> kForms {
        {{QSerialPort::OneStop, "1"}, {QSerialPort::OneAndHalfStop, "1.5"}, {QSerialPort::TwoStop, "2"}}};
    return kForms;
}

TextForms<QSerialPort::Parity> ParityForms()
{
    static constexpr std::array<std::pair<QSerialPort::Parity, const char*>, 5> kForms {
        {{QSerialPort::NoParity, "None"},
         {QSerialPort::OddParity, "Odd"},
         {QSerialPort::EvenParity, "Even"},
         {QSerialPort::MarkParity, "Mark"},
         {QSerialPort::SpaceParity, "Space"}}};
    return kForms;
}

TextForms<QSerialPort::FlowControl> FlowControlForms()
{
    // "None" is a parity's name as well, so a name has a meaning only within its own table.
    static constexpr std::array<std::pair<QSerialPort::FlowControl, const char*>, 3> kForms {
        {{QSerialPort::HardwareControl, "Hardware"},
         {QSerialPort::SoftwareControl, "Software"},
         {QSerialPort::NoFlowControl, "None"}}};
    return kForms;
}

QString FlowControlWords(QSerialPort::FlowControl flow)
{
    switch (flow) {
    case QSerialPort::HardwareControl: return QStringLiteral("RTS/CTS flow control");
    case QSerialPort::SoftwareControl: return QStringLiteral("XON/XOFF flow control");
    // Takes NoFlowControl and any value not named above.
    default: return QStringLiteral("no flow control");
    }
}

}  // namespace quillon

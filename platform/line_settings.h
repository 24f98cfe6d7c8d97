#pragma once

#include <QSerialPort>
#include <QString>

namespace quillon {

enum class TBaudRate {
    brCustom, br110, br300, br600, br1200, br2400, br4800, br9600, br14400,
    br19200, br38400, br56000, br57600, br115200, br128000, br256000
};
enum class TDataBits { dbFive, dbSix, dbSeven, dbEight };
enum class TStopBits { sbOneStopBit, sbOne5StopBits, sbTwoStopBits };
enum class TParityBits { prNone, prOdd, prEven, prMark, prSpace };
enum class TDTRFlowControl { dtrDisable, dtrEnable, dtrHandshake };
enum class TRTSFlowControl { rtsDisable, rtsEnable, rtsHandshake, rtsToggle };

struct TComFlowControl {
    bool OutCTSFlow = false;
    bool OutDSRFlow = false;
    TDTRFlowControl ControlDTR = TDTRFlowControl::dtrDisable;
    TRTSFlowControl ControlRTS = TRTSFlowControl::rtsDisable;
    bool XonXoffIn = false;
    bool XonXoffOut = false;

    bool operator==(const TComFlowControl&) const = default;
};

// The serial port's first name on this system, the one a fresh start offers.
QString DefaultPortName();

// Line settings of the serial link. Every run starts from these unless the
// command line or a settings file (--config) says otherwise.
struct LineSettings {
    QString Port = DefaultPortName();
    TBaudRate BaudRate = TBaudRate::br9600;
    int CustomBaudRate = 9600;
    TDataBits DataBits = TDataBits::dbEight;
    TStopBits StopBits = TStopBits::sbOneStopBit;
    TParityBits Parity = TParityBits::prNone;
    TComFlowControl FlowControl;

    bool operator==(const LineSettings&) const = default;
};

// Bits per second for `rate`; the custom rate for brCustom.
int BaudRateValue(TBaudRate rate, int customBaudRate);

// The same settings as QSerialPort names them.
QSerialPort::DataBits ToQt(TDataBits bits);
QSerialPort::StopBits ToQt(TStopBits bits);
QSerialPort::Parity ToQt(TParityBits parity);

}  // namespace quillon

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

int BaudRateValue(TBaudRate rate, int customBaudRate)
{
    static constexpr std::array<int, 16> kRates = {
        0, 110, 300, 600, 1200, 2400, 4800, 9600, 14400,
        19200, 38400, 56000, 57600, 115200, 128000, 256000};
    return rate == TBaudRate::brCustom ? customBaudRate : kRates[static_cast<std::size_t>(rate)];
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

}  // namespace quillon

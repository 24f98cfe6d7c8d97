#pragma once

#include "forwarding/text_forms.h"

#include <QSerialPort>
#include <QString>
#include <QStringList>

namespace quillon {

// The serial port's first name on this system, the one a fresh start offers.
QString DefaultPortName();

// Line settings of the serial link. Every run starts from these unless the
// command line, a settings file (--config) or the Setup dialog says
// otherwise. DTR is held off always, and RTS too unless hardware flow
// control drives it.
struct LineSettings {
    QString port = DefaultPortName();
    qint32 baudRate = 9600;
    QSerialPort::DataBits dataBits = QSerialPort::Data8;
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::FlowControl flowControl = QSerialPort::NoFlowControl;

    bool operator==(const LineSettings&) const = default;
};

// The values of each line setting by name, as the Setup dialog lists them.
TextForms<QSerialPort::DataBits> DataBitsForms();
TextForms<QSerialPort::StopBits> StopBitsForms();
TextForms<QSerialPort::Parity> ParityForms();
TextForms<QSerialPort::FlowControl> FlowControlForms();

// Flow control as a sentence says it: "RTS/CTS flow control".
QString FlowControlWords(QSerialPort::FlowControl flow);

}  // namespace quillon

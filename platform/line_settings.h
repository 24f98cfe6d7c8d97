#pragma once

#include <QSerialPort>
#include <QString>
#include <QStringList>

#include <optional>
#include <span>
#include <utility>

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

// Each value of a setting with the text that names it, in the order a list
// shows them: the Setup dialog's entries, and what the command line and the
// settings file take (without regard to case) and write.
template <typename Value>
using TextForms = std::span<const std::pair<Value, const char*>>;

TextForms<QSerialPort::DataBits> DataBitsForms();
TextForms<QSerialPort::StopBits> StopBitsForms();
TextForms<QSerialPort::Parity> ParityForms();
TextForms<QSerialPort::FlowControl> FlowControlForms();

template <typename Value>
QString TextOf(TextForms<Value> forms, Value value)
{
    for (const auto& [candidate, text] : forms) {
        if (candidate == value)
            return QString::fromLatin1(text);
    }
    return {};
}

template <typename Value>
std::optional<Value> ValueNamed(TextForms<Value> forms, const QString& text)
{
    for (const auto& [value, name] : forms) {
        if (text.compare(QLatin1StringView(name), Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

template <typename Value>
QStringList Texts(TextForms<Value> forms)
{
    QStringList texts;
    for (const auto& form : forms)
        texts.append(QString::fromLatin1(form.second));
    return texts;
}

}  // namespace quillon

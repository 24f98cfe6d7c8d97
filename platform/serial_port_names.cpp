#include "platform/serial_port_names.h"

#include <QCollator>

#ifdef Q_OS_WIN
#include <QSettings>
#else
#include <QSerialPortInfo>
#endif

#include <algorithm>

namespace quillon {

void SortPortNames(QStringList& names)
{
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(false);
    std::sort(names.begin(), names.end(), collator);
}

QStringList SerialPortNames()
{
    QStringList names;
#ifdef Q_OS_WIN
    const QSettings serialComm(QStringLiteral("HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM"),
                               QSettings::NativeFormat);
    for (const QString& key : serialComm.childKeys())
        names.append(serialComm.value(key).toString());
#else
    for (const QSerialPortInfo& port : QSerialPortInfo::availablePorts())
        names.append(port.portName());
#endif
    SortPortNames(names);
    return names;
}

}  // namespace quillon

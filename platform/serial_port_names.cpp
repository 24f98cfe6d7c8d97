/*
 * Lists the machine's serial ports and ties each name to its device file, its stable link and its
 * USB details. SerialPorts builds on the sorted names and looks up the rest for each one.
 * StableName and UsbAdapterOf match by canonical path, so a plain name, a device path and a link
 * to the device lead to the same result.
 */
#include "platform/serial_port_names.h"

#include <QCollator>
#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>

#ifdef Q_OS_WIN
#include <QSettings>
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
    // Windows keeps the port names as the values of this key; the value names are those of the
    // driver's devices.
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

QString DevicePath(const QString& port)
{
    // ttyUSB0 becomes /dev/ttyUSB0, while anything with a slash is taken as a path already.
    return port.contains(u'/') ? port : QStringLiteral("/dev/") + port;
}

QString StableName(const QString& port, const QString& stableNames)
{
    const QString device = QFileInfo(DevicePath(port)).canonicalFilePath();
    // The canonical path is empty when the device file does not exist, as with an unplugged
    // adapter; the name then stays as given.
    if (device.isEmpty())
        return port;
    // QDir::System is needed because the links lead to device files, which are not listed without
    // it. Sorting by name makes the choice repeatable when several links lead to one device.
    const QFileInfoList links =
        QDir(stableNames).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& link : links) {
        if (link.isSymLink() && link.canonicalFilePath() == device)
            return link.absoluteFilePath();
    }
    return port;
}

QList<SerialPortEntry> SerialPorts(const QString& stableNames)
{
    QList<SerialPortEntry> ports;
    for (const QString& name : SerialPortNames()) {
        const QSerialPortInfo info(name);
        QStringList details;
        for (const QString& known : {info.manufacturer(), info.description(), info.serialNumber()}) {
            // Text that repeats an earlier field exactly is shown once.
            if (!known.isEmpty() && !details.contains(known))
                details.append(known);
        }
        ports.append({name, StableName(name, stableNames), details.join(QStringLiteral(", "))});
    }
    return ports;
}

UsbAdapter UsbAdapterOf(const QString& port)
{
    const QString device = QFileInfo(DevicePath(port)).canonicalFilePath();
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        if (device.isEmpty() || info.systemLocation() != device || !info.hasVendorIdentifier())
            continue;
        // Padded to four digits, so 0x67 gives 0067.
        const auto hex = [](quint16 id) { return QStringLiteral("%1").arg(id, 4, 16, QLatin1Char('0')); };
        return {hex(info.vendorIdentifier()), info.hasProductIdentifier() ? hex(info.productIdentifier()) : QString(),
                info.serialNumber(), info.manufacturer(), info.description()};
    }
    return {};
}

}  // namespace quillon

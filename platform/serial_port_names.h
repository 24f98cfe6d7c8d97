#pragma once

#include <QStringList>

namespace quillon {

// The machine's serial ports by name, sorted without regard to case in the
// user's locale order (so COM10 comes before COM2).
QStringList SerialPortNames();

void SortPortNames(QStringList& names);

// Where udev keeps a name for each USB serial adapter that stays the same
// whatever ttyUSB number it gets.
inline constexpr const char* kStableNamesFolder = "/dev/serial/by-id";

// A serial port as the Setup list offers it.
struct SerialPortEntry {
    QString name;  // ttyUSB0
    QString value;  // what is opened and saved: the stable name where there is one, else the name
    QString details;  // what the system knows of it: maker, product, serial number
};

// The machine's serial ports sorted like SerialPortNames, each with its
// stable name from `stableNames` where it has one.
QList<SerialPortEntry> SerialPorts(const QString& stableNames = QString::fromLatin1(kStableNamesFolder));

// The device file of `port`: a path as it is, a name under /dev.
QString DevicePath(const QString& port);

// The link in `stableNames` that leads to the device `port` names (a name
// such as ttyUSB0 or a path), or `port` itself when none does.
QString StableName(const QString& port, const QString& stableNames = QString::fromLatin1(kStableNamesFolder));

// What the system knows of the USB adapter behind a port; empty fields
// where the port is not one.
struct UsbAdapter {
    QString vendorId;  // 0403: four hex digits
    QString productId;
    QString serialNumber;
    QString manufacturer;
    QString product;
};
UsbAdapter UsbAdapterOf(const QString& port);

}  // namespace quillon

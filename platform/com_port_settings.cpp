/*
 * Supplies the default port name for the platform and turns a baud rate choice into a number.
 */
#include "platform/com_port_settings.h"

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
    // Indexed by the enumerator's value, so the order must match TBaudRate: value 7 gives 9600.
    static constexpr std::array<int, 16> kRates = {
        0, 110, 300, 600, 1200, 2400, 4800, 9600, 14400,
        19200, 38400, 56000, 57600, 115200, 128000, 256000};
    return rate == TBaudRate::brCustom ? customBaudRate : kRates[static_cast<std::size_t>(rate)];
}

}  // namespace quillon

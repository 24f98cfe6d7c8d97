#include "traffic/line_description.h"

#include "platform/com_setup_choices.h"

namespace quillon {

QString LineDescription(const LineSettings& settings)
{
    static constexpr char kParity[] = {'N', 'O', 'E', 'M', 'S'};
    return QStringLiteral("%1 %2 %3%4%5")
        .arg(settings.Port)
        .arg(BaudRateValue(settings.BaudRate, settings.CustomBaudRate))
        .arg(DataBitsEntries().at(int(settings.DataBits)))
        .arg(QLatin1Char(kParity[int(settings.Parity)]))
        .arg(StopBitsEntries().at(int(settings.StopBits)));
}

QString LineChangeText(SerialLineState state, const QString& port, const QString& reason, LineSettings line)
{
    line.Port = port;
    switch (state) {
    case SerialLineState::Open: return QStringLiteral("opened ") + LineDescription(line);
    case SerialLineState::Waiting: return QStringLiteral("waiting for %1: %2").arg(port, reason);
    case SerialLineState::Lost: return QStringLiteral("lost %1: %2").arg(port, reason);
    case SerialLineState::Reopened: return QStringLiteral("reopened ") + LineDescription(line);
    case SerialLineState::Closed: return QStringLiteral("closed ") + port;
    }
    return port;
}

}  // namespace quillon

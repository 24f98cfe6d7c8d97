#include "traffic/line_description.h"

#include "platform/com_setup_choices.h"

namespace quillon {

QString LineDescription(const TComPortSettings& settings)
{
    static constexpr char kParity[] = {'N', 'O', 'E', 'M', 'S'};
    return QStringLiteral("%1 %2 %3%4%5")
        .arg(settings.Port)
        .arg(BaudRateValue(settings.BaudRate, settings.CustomBaudRate))
        .arg(DataBitsEntries().at(int(settings.DataBits)))
        .arg(QLatin1Char(kParity[int(settings.Parity)]))
        .arg(StopBitsEntries().at(int(settings.StopBits)));
}

}  // namespace quillon

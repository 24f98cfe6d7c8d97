#include "traffic/line_description.h"

namespace quillon {

QString LineDescription(const LineSettings& settings)
{
    return QStringLiteral("%1 %2 %3%4%5")
        .arg(settings.port)
        .arg(settings.baudRate)
        .arg(TextOf(DataBitsForms(), settings.dataBits))
        .arg(TextOf(ParityForms(), settings.parity).front())
        .arg(TextOf(StopBitsForms(), settings.stopBits));
}

QString LineChangeText(SerialLineState state, const QString& port, const QString& reason, LineSettings line)
{
    line.port = port;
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

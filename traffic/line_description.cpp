/*
 * Words a serial line's settings and state for people, as a single word or as a full phrase that
 * builds on the settings' description.
 */
#include "traffic/line_description.h"

namespace quillon {

QString LineDescription(const LineSettings& settings)
{
    // Only the first character of the parity's text is used, which keeps the last three settings
    // as short as "8N1".
    return QStringLiteral("%1 %2 %3%4%5")
        .arg(settings.port)
        .arg(settings.baudRate)
        .arg(TextOf(DataBitsForms(), settings.dataBits))
        .arg(TextOf(ParityForms(), settings.parity).front())
        .arg(TextOf(StopBitsForms(), settings.stopBits));
}

QString LineStateWord(SerialLineState state)
{
    switch (state) {
    case SerialLineState::Open:
    case SerialLineState::Reopened: return QStringLiteral("open");
    case SerialLineState::Waiting: return QStringLiteral("waiting");
    case SerialLineState::Lost: return QStringLiteral("lost");
    case SerialLineState::Closed: return QStringLiteral("closed");
    }
    return {};
}

// An opening told as a change leaves out `since` and `reason`; a standing open line shows `since`,
// and a closed one never shows its reason.
QString LineStateText(SerialLineState state, const QString& port, const QString& reason, LineSettings line,
                      LineWords words, const QString& since)
{
    // `line` is a copy, so the caller's settings keep their own port.
    line.port = port;
    const QString sinceText = since.isEmpty() ? QString() : QStringLiteral(" since ") + since;
    const QString reasonText = reason.isEmpty() ? QString() : QStringLiteral(": ") + reason;
    switch (state) {
    case SerialLineState::Open:
    case SerialLineState::Reopened:
        if (words == LineWords::Change)
            return (state == SerialLineState::Open ? QStringLiteral("opened ") : QStringLiteral("reopened "))
                + LineDescription(line);
        return QStringLiteral("open ") + LineDescription(line) + sinceText;
    case SerialLineState::Waiting: return QStringLiteral("waiting for ") + port + sinceText + reasonText;
    case SerialLineState::Lost: return QStringLiteral("lost ") + port + sinceText + reasonText;
    case SerialLineState::Closed: return QStringLiteral("closed ") + port + sinceText;
    }
    // Reached only by a value outside the named states.
    return port;
}

}  // namespace quillon

#include "traffic/service_status.h"

#include "traffic/line_description.h"

namespace quillon {

namespace {

QString Counted(qint64 count, const char* one, const char* many)
{
    return QStringLiteral("%1 %2").arg(count).arg(QLatin1StringView(count == 1 ? one : many));
}

QString LineText(const BridgeStatus& status, LineSettings line)
{
    if (!status.line)
        return QStringLiteral("starting");
    line.port = status.line->text;
    switch (status.line->line) {
    case SerialLineState::Open:
    case SerialLineState::Reopened: return QStringLiteral("open ") + LineDescription(line);
    case SerialLineState::Waiting: return QStringLiteral("waiting for %1: %2").arg(line.port, status.line->reason);
    case SerialLineState::Lost: return QStringLiteral("lost %1: %2").arg(line.port, status.line->reason);
    case SerialLineState::Closed: return QStringLiteral("closed ") + line.port;
    }
    return {};
}

}  // namespace

QString ServiceStatusText(const BridgeStatus& status, LineSettings line)
{
    return QStringLiteral("%1; %2, %3")
        .arg(LineText(status, std::move(line)), Counted(status.totals.answersSent, "answer", "answers"),
             Counted(status.totals.failures, "failure", "failures"));
}

}  // namespace quillon

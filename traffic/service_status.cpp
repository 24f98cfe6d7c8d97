/*
 * Joins the serial line's state, the counts of answers and failures and, when there is one, the
 * dial text into a single line.
 */
#include "traffic/service_status.h"

#include "traffic/line_description.h"
#include "traffic/totals_text.h"

namespace quillon {

namespace {

QString LineText(const BridgeStatus& status, LineSettings line)
{
    if (!status.line)
        return QStringLiteral("starting");
    const TrafficEvent& latest = *status.line;
    // Settings in force win over the configured ones, which are used only while none are reported.
    return LineStateText(latest.lineState, latest.text, latest.reason, status.lineInForce.value_or(std::move(line)),
                         LineWords::Standing);
}

}  // namespace

QString ServiceStatusText(const BridgeStatus& status, LineSettings line)
{
    const QString dial = status.dial.isEmpty() ? QString() : QStringLiteral("; ") + status.dial;
    return QStringLiteral("%1; %2, %3%4")
        .arg(LineText(status, std::move(line)), Counted(status.totals.answersSent, "answer", "answers"),
             Counted(status.totals.failures, "failure", "failures"), dial);
}

}  // namespace quillon

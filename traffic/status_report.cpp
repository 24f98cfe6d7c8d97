#include "traffic/status_report.h"

#include "traffic/line_description.h"

#include <QDateTime>
#include <QJsonArray>

namespace quillon {

namespace {

QString When(qint64 usSinceEpoch)
{
    return QDateTime::fromMSecsSinceEpoch(usSinceEpoch / 1000).toString(Qt::ISODateWithMs);
}

QString LineState(SerialLineState state)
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

}  // namespace

QString StatusReportText(const BridgeReport& report, const LineSettings& line, const ListeningOn& listening)
{
    QString text;
    const std::optional<TrafficEvent>& latest = report.status.line;
    if (latest) {
        LineSettings shown = line;
        shown.port = latest->text;
        text += QStringLiteral("line: %1 %2 since %3%4\n")
                    .arg(LineState(latest->line), LineDescription(shown), When(latest->usSinceEpoch),
                         latest->reason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(latest->reason));
    } else {
        text += QStringLiteral("line: not opened yet\n");
    }
    text += QStringLiteral("udp: %1:%2, protocol %3\n").arg(listening.address).arg(listening.port).arg(listening.protocol);
    const BridgeTotals& t = report.status.totals;
    text += QStringLiteral("datagrams in %1, commands written %2, answers sent %3, nowhere to go %4, refused %5, "
                           "failures %6, reopens %7\n")
                .arg(t.datagramsIn).arg(t.commandsWritten).arg(t.answersSent).arg(t.undelivered).arg(t.refused)
                .arg(t.failures).arg(t.reopens);
    text += QStringLiteral("waiting commands: %1\n").arg(report.waitingCommands);
    for (const auto& [failure, count] : report.failures)
        text += QStringLiteral("failure %1 times: %2\n").arg(count).arg(failure);
    if (report.lastFailure)
        text += QStringLiteral("last failure: %1 %2\n").arg(When(report.lastFailure->usSinceEpoch), report.lastFailure->text);
    for (const ControllerSeen& seen : report.controllers) {
        text += QStringLiteral("controller %1: %2 datagrams, last at %3\n")
                    .arg(seen.peer.ToString()).arg(seen.datagrams).arg(When(seen.lastSeenUs));
    }
    return text;
}

QJsonObject StatusReportJson(const BridgeReport& report, const LineSettings& line, const ListeningOn& listening)
{
    QJsonObject lineObject {{"state", QStringLiteral("not opened yet")}};
    if (const std::optional<TrafficEvent>& latest = report.status.line) {
        lineObject = {{"state", LineState(latest->line)},
                      {"port", latest->text},
                      {"baud", line.baudRate},
                      {"frame", LineDescription(line).section(u' ', 2)},
                      {"since", When(latest->usSinceEpoch)},
                      {"reason", latest->reason}};
    }
    const BridgeTotals& t = report.status.totals;
    QJsonArray failures;
    for (const auto& [failure, count] : report.failures)
        failures.append(QJsonObject {{"text", failure}, {"count", count}});
    QJsonArray controllers;
    for (const ControllerSeen& seen : report.controllers) {
        controllers.append(QJsonObject {{"address", seen.peer.Host()}, {"port", seen.peer.port},
                                        {"datagrams", seen.datagrams}, {"last_seen", When(seen.lastSeenUs)}});
    }
    QJsonObject object {
        {"line", lineObject},
        {"udp", QJsonObject {{"address", listening.address}, {"port", listening.port}}},
        {"protocol", listening.protocol},
        {"counts", QJsonObject {{"datagrams_in", t.datagramsIn}, {"commands_written", t.commandsWritten},
                                {"answers_sent", t.answersSent}, {"nowhere_to_go", t.undelivered},
                                {"refused", t.refused}, {"failures", t.failures}, {"reopens", t.reopens}}},
        {"failures", failures},
        {"controllers", controllers},
        {"waiting_commands", qint64(report.waitingCommands)},
    };
    if (report.lastFailure)
        object.insert("last_failure", QJsonObject {{"text", report.lastFailure->text},
                                                   {"at", When(report.lastFailure->usSinceEpoch)}});
    return object;
}

}  // namespace quillon

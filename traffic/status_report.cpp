/*
 * Turns one snapshot of the bridge's state into a status report, either as lines of plain text or
 * as one JSON object. Both forms take the same three inputs: the report gives what has happened,
 * the line settings what was configured, and the listening data what the front end serves. Parts
 * that do not apply are mostly left out rather than shown empty, so the two functions test nearly
 * the same conditions, and a new field usually has to be added to both. Nothing is kept between
 * calls; the broker's link is the one thing asked for while the report is being made.
 */
#include "traffic/status_report.h"

#include "traffic/line_description.h"
#include "traffic/totals_text.h"

#include <QDateTime>
#include <QJsonArray>

namespace quillon {

namespace {

// Local time without a UTC offset. The division drops the microseconds and does not round: 1500999
// becomes 1500 ms, shown as ".500".
QString When(qint64 usSinceEpoch)
{
    return QDateTime::fromMSecsSinceEpoch(usSinceEpoch / 1000).toString(Qt::ISODateWithMs);
}

// "19200 8O2": the settings without the port.
QString Frame(const LineSettings& line)
{
    // Fields count from 0, so starting at 1 skips the port: "ttyUSB0 19200 8O2" gives "19200 8O2".
    return LineDescription(line).section(u' ', 1);
}

QString BrokerText(const BrokerLinkState& link)
{
    return QStringLiteral("%1 %2, %3 messages waiting, %4 dropped")
        .arg(link.connected ? QStringLiteral("connected to") : QStringLiteral("connecting to"), link.broker)
        .arg(link.waiting)
        .arg(link.dropped);
}

}  // namespace

// Each entry ends with its own line feed, so an entry that does not apply leaves no blank line
// behind.
QString StatusReportText(const BridgeReport& report, const LineSettings& line, const ListeningOn& listening)
{
    QString text;
    if (!listening.name.isEmpty())
        text += QStringLiteral("name: %1 on %2\n").arg(listening.name, listening.host);
    const std::optional<TrafficEvent>& latest = report.status.line;
    // Set only while a holder's settings replace the configured ones; the line is then described
    // by these, and the configured ones are added after it.
    const std::optional<LineSettings>& inForce = report.status.lineInForce;
    if (latest) {
        text += QStringLiteral("line: %1")
                    .arg(LineStateText(latest->lineState, latest->text, latest->reason, inForce.value_or(line),
                                       LineWords::Standing, When(latest->usSinceEpoch)));
        if (inForce)
            text += QStringLiteral("; configured %1, again once the line is given back").arg(Frame(line));
        text += u'\n';
    } else {
        text += QStringLiteral("line: not opened yet\n");
    }
    // A negative port means UDP is off. The protocol is named either way, since TCP connections
    // and the serial line may still be in use.
    if (listening.port < 0)
        text += QStringLiteral("udp: off, protocol %1\n").arg(listening.protocol);
    else
        text += QStringLiteral("udp: %1:%2, protocol %3\n")
                    .arg(HostBeforePort(listening.address))
                    .arg(listening.port)
                    .arg(listening.protocol);
    // Without a TCP port, a connection open is the one dialled.
    const QString open = Counted(report.status.connections, "connection", "connections");
    // Three outcomes: a port gives the address and the open count, no port but open connections
    // gives the dialled form, and neither gives no entry at all.
    if (report.tcpPort >= 0)
        text += QStringLiteral("tcp: %1:%2, %3 open\n")
                    .arg(HostBeforePort(listening.address))
                    .arg(report.tcpPort)
                    .arg(open);
    else if (report.status.connections > 0)
        text += QStringLiteral("tcp: no port, %1 open (dialled)\n").arg(open);
    if (!report.status.dial.isEmpty())
        text += QStringLiteral("connect: %1\n").arg(report.status.dial);
    if (!report.status.holder.isEmpty())
        text += QStringLiteral("line held by: %1 (RFC 2217)\n").arg(report.status.holder);
    // An empty function means no broker is configured, and calling it would throw; hence the test
    // first.
    if (listening.broker)
        text += QStringLiteral("mqtt: %1\n").arg(BrokerText(listening.broker()));
    if (listening.webPort > 0)
        text += QStringLiteral("web: %1://%2:%3\n")
                    .arg(listening.webTls ? QStringLiteral("https") : QStringLiteral("http"),
                         HostBeforePort(listening.webAddress))
                    .arg(listening.webPort);
    text += TotalsText(report.status.totals, QStringLiteral(", ")) + u'\n';
    text += QStringLiteral("waiting commands: %1\n").arg(report.waitingCommands);
    // Both strings go into one arg() call, which fills the markers in a single pass: a "%1" inside
    // a failure's text stays as it is.
    for (const auto& [failure, count] : report.failures)
        text += QStringLiteral("failure %1: %2\n").arg(Counted(count, "time", "times"), failure);
    if (report.lastFailure)
        text += QStringLiteral("last failure: %1 %2\n")
                    .arg(When(report.lastFailure->usSinceEpoch), report.lastFailure->text);
    for (const ControllerSeen& seen : report.controllers) {
        // The same counter serves both transports; only the noun changes, "3 commands" on a
        // connection and "3 datagrams" otherwise.
        const bool connection = seen.peer.OnConnection();
        text += QStringLiteral("controller %1: %2, last at %3\n")
                    .arg(seen.name.isEmpty() ? seen.peer.ToString()
                                             : QStringLiteral("%1 (%2)").arg(seen.name, seen.peer.ToString()),
                         Counted(seen.datagrams, connection ? "command" : "datagram",
                                 connection ? "commands" : "datagrams"),
                         When(seen.lastSeenUs));
    }
    return text;
}

QJsonObject StatusReportJson(const BridgeReport& report, const LineSettings& line, const ListeningOn& listening)
{
    // Before the first line event "state" is the only key, so readers cannot count on "port" or
    // "baud" being there.
    QJsonObject lineObject {{"state", QStringLiteral("not opened yet")}};
    if (const std::optional<TrafficEvent>& latest = report.status.line) {
        // value_or() returns a temporary; binding it to a const reference keeps it alive to the
        // end of this block.
        const LineSettings& inForce = report.status.lineInForce.value_or(line);
        lineObject = {{"state", LineStateWord(latest->lineState)},
                      {"port", latest->text},
                      {"baud", inForce.baudRate},
                      {"frame", LineDescription(inForce).section(u' ', 2)},
                      {"since", When(latest->usSinceEpoch)},
                      {"reason", latest->reason}};
        // Only while a holder's settings stand in for them: a plain status
        // keeps its keys.
        if (report.status.lineInForce)
            lineObject.insert("configured",
                              QJsonObject {{"baud", line.baudRate}, {"frame", LineDescription(line).section(u' ', 2)}});
    }
    QJsonArray failures;
    // An array keeps the report's order; an object keyed by the text would be sorted by key.
    for (const auto& [failure, count] : report.failures)
        failures.append(QJsonObject {{"text", failure}, {"count", count}});
    QJsonArray controllers;
    for (const ControllerSeen& seen : report.controllers) {
        QJsonObject controller {{"address", seen.peer.Host()},
                                {"port", seen.peer.port},
                                {"datagrams", seen.datagrams},
                                {"last_seen", When(seen.lastSeenUs)}};
        // A controller without "transport" sends datagrams, as every one
        // did before TCP.
        if (seen.peer.OnConnection())
            controller.insert("transport", "tcp");
        if (!seen.name.isEmpty())
            controller.insert("name", seen.name);
        controllers.append(controller);
    }
    // These keys are present in every report; those inserted below depend on the state. The values
    // are copied in, so the line, failures and controllers must be complete by now.
    QJsonObject object {
        {"line", lineObject},
        {"udp", QJsonObject {{"address", listening.address}, {"port", listening.port}}},
        {"protocol", listening.protocol},
        {"counts", TotalsJson(report.status.totals)},
        {"failures", failures},
        {"controllers", controllers},
        {"waiting_commands", qint64(report.waitingCommands)},
    };
    // With dialled connections only, "port" carries the report's negative value.
    if (report.tcpPort >= 0 || report.status.connections > 0)
        object.insert("tcp",
                      QJsonObject {{"address", listening.address},
                                   {"port", report.tcpPort},
                                   {"connections", report.status.connections}});
    if (!report.status.dial.isEmpty())
        object.insert("connect", report.status.dial);
    if (!report.status.holder.isEmpty())
        object.insert("line_held_by", report.status.holder);
    if (!listening.name.isEmpty()) {
        object.insert("name", listening.name);
        object.insert("host", listening.host);
    }
    if (listening.broker) {
        // Asked once and kept, so that all four values describe the same moment.
        const BrokerLinkState link = listening.broker();
        object.insert("mqtt",
                      QJsonObject {{"broker", link.broker},
                                   {"connected", link.connected},
                                   {"waiting", link.waiting},
                                   {"dropped", link.dropped}});
    }
    if (listening.webPort > 0)
        object.insert("web", QJsonObject {{"address", listening.webAddress},
                                          {"port", listening.webPort},
                                          {"tls", listening.webTls}});
    if (report.lastFailure)
        object.insert("last_failure",
                      QJsonObject {{"text", report.lastFailure->text}, {"at", When(report.lastFailure->usSinceEpoch)}});
    return object;
}

}  // namespace quillon

/*
 * Renders one VirtualPortStatus in two forms, as lines for a person and as JSON for a program.
 * Both functions only read the status they are given, so the two agree when built from the same
 * one. The text turns flags into sentences and times into local time, while the JSON carries the
 * flags as they are and leaves the time unconverted.
 */
#include "shell/virtual/virtual_port_report.h"

#include "traffic/line_description.h"

namespace quillon {

namespace {

QString Since(const QDateTime& since)
{
    return since.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

}  // namespace

QString VirtualPortReportText(const VirtualPortStatus& status)
{
    const QString remote = status.connected
        ? QStringLiteral("%1, connected since %2").arg(status.url, Since(status.since))
        : QStringLiteral("%1, away since %2%3")
              .arg(status.url, Since(status.since),
                   status.away.isEmpty() ? QString() : QStringLiteral(": ") + status.away);
    // The order of the tests matters: a raw port is settled first, and a refusal is reported only
    // while connected. A COM port remote that is away therefore gets the last wording, even with
    // settingsPass false.
    const QString follow = !status.comPort ? QStringLiteral("not passed on: tcp:// carries bytes only")
        : status.connected && !status.settingsPass
        ? QStringLiteral("not passed on: the remote has not taken COM-PORT-OPTION")
        : QStringLiteral("as the program set them; data bits and parity as configured");
    // The six strings fill %1 to %6 in one call; each later arg() takes the lowest marker left, so
    // the numbers must stay in the order %7 to %11. section() drops the first space-separated
    // word: "a b c" becomes "b c".
    return QStringLiteral("virtual port: %1 (%2)\n"
                          "remote: %3\n"
                          "settings: %4, %5 (%6)\n"
                          "bytes: %7 to the remote, %8 from it, %9 dropped\n"
                          "connects: %10, losses: %11\n")
        .arg(status.link, status.terminal, remote, LineDescription(status.settings).section(u' ', 1),
             FlowControlWords(status.settings.flowControl), follow)
        .arg(status.toRemote)
        .arg(status.fromRemote)
        .arg(status.dropped)
        .arg(status.connects)
        .arg(status.losses);
}

QJsonObject VirtualPortReportJson(const VirtualPortStatus& status)
{
    const LineSettings& settings = status.settings;
    return QJsonObject {
        {"virtualPort", QJsonObject {{"path", status.link}, {"terminal", status.terminal}}},
        {"remote",
         QJsonObject {{"url", status.url},
                      {"settingsFollow", status.comPort},
                      {"state", status.connected ? "connected" : "away"},
                      {"since", status.since.toString(Qt::ISODateWithMs)},
                      {"reason", status.away}}},
        {"settings",
         QJsonObject {{"baud", settings.baudRate},
                      {"dataBits", int(settings.dataBits)},
                      {"parity", TextOf(ParityForms(), settings.parity).toLower()},
                      {"stopBits", TextOf(StopBitsForms(), settings.stopBits)},
                      {"flow", TextOf(FlowControlForms(), settings.flowControl).toLower()},
                      {"passed", status.settingsPass}}},
        {"bytes",
         QJsonObject {{"toRemote", status.toRemote}, {"fromRemote", status.fromRemote}, {"dropped", status.dropped}}},
        {"connects", status.connects},
        {"losses", status.losses},
    };
}

}  // namespace quillon

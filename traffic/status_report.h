#pragma once

#include "bridge/bridge_report.h"
#include "forwarding/dialect.h"
#include "platform/line_settings.h"

#include <QJsonObject>
#include <QString>

#include <functional>

namespace quillon {

// How the link to an MQTT broker fares.
struct BrokerLinkState {
    QString broker;
    bool connected = false;
    qint64 waiting = 0;  // messages not yet handed to the broker
    qint64 dropped = 0;  // messages dropped for want of room
};

// Where the bridge listens and what it speaks, which only the front end
// that started it knows.
struct ListeningOn {
    QString address;
    int port = 0;
    QString protocol = QLatin1StringView(BangDialect().name);
    // The instance's name and host, when it names itself.
    QString name {};
    QString host {};
    // The link to the broker as it fares when asked; none without one.
    std::function<BrokerLinkState()> broker {};
    // Where the console for browsers is served; port 0: nowhere.
    QString webAddress {};
    int webPort = 0;
    bool webTls = false;
};

// The report as an operator reads it, a few lines of plain text.
QString StatusReportText(const BridgeReport& report, const LineSettings& line, const ListeningOn& listening);
// The same as one JSON object, for scripts and monitoring.
QJsonObject StatusReportJson(const BridgeReport& report, const LineSettings& line, const ListeningOn& listening);

}  // namespace quillon

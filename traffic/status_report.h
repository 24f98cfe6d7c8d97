#pragma once

#include "bridge/bridge_report.h"
#include "forwarding/dialect.h"
#include "platform/line_settings.h"

#include <QJsonObject>
#include <QString>

namespace quillon {

// Where the bridge listens and what it speaks, which only the front end
// that started it knows.
struct ListeningOn {
    QString address;
    int port = 0;
    QString protocol = QLatin1StringView(BangDialect().name);
};

// The report as an operator reads it, a few lines of plain text.
QString StatusReportText(const BridgeReport& report, const LineSettings& line, const ListeningOn& listening);
// The same as one JSON object, for scripts and monitoring.
QJsonObject StatusReportJson(const BridgeReport& report, const LineSettings& line, const ListeningOn& listening);

}  // namespace quillon

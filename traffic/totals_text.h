#pragma once

#include "bridge/bridge_status.h"

#include <QJsonObject>
#include <QString>

namespace quillon {

// "datagrams in 3, commands written 3, ...", each total after its words;
// capitalised, "Datagrams in 3".
QString TotalsText(const BridgeTotals& totals, const QString& separator, bool capitalised = false);
// {"datagrams_in": 3, ...}
QJsonObject TotalsJson(const BridgeTotals& totals);
// A count and its noun, "1 answer", "2 answers".
QString Counted(qint64 count, const char* one, const char* many);

}  // namespace quillon

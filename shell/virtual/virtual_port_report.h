#pragma once

#include "bridge/virtual_port.h"

#include <QJsonObject>
#include <QString>

namespace quillon {

// What --status prints of a running virtual port: where it is, the remote
// line and since when it stands so, the settings the program made, and
// what passed.
QString VirtualPortReportText(const VirtualPortStatus& status);
QJsonObject VirtualPortReportJson(const VirtualPortStatus& status);

}  // namespace quillon

#pragma once

#include "bridge/bridge_status.h"
#include "platform/line_settings.h"

#include <QString>

namespace quillon {

// The bridge in one line for a service manager's status: "open ttyUSB0 9600
// 8N1; 1234 answers, 2 failures", "waiting for ttyUSB0: No such file or
// directory; 0 answers, 1 failure".
QString ServiceStatusText(const BridgeStatus& status, LineSettings line);

}  // namespace quillon

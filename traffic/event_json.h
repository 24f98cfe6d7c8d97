#pragma once

#include "bridge/traffic_event.h"
#include "platform/line_settings.h"

#include <QJsonObject>

namespace quillon {

// One event for programs that subscribe to them: when (ISO 8601 with
// microseconds, local time with its offset), what, which controller, the
// text a person reads and the bytes in hex.
QJsonObject EventJson(const TrafficEvent& event, const LineSettings& line);

}  // namespace quillon

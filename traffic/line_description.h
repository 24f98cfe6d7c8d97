#pragma once

#include "platform/com_port_settings.h"

#include <QString>

namespace quillon {

// The line as people who wire serial devices write it: "ttyUSB0 9600 8N1".
QString LineDescription(const TComPortSettings& settings);

}  // namespace quillon

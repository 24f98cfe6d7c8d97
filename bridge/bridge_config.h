#pragma once

#include "forwarding/forwarding_rules.h"
#include "platform/line_settings.h"
#include "platform/serial_line.h"

#include <QHostAddress>

namespace quillon {

// The port controllers send to unless told otherwise.
inline constexpr int kDefaultUdpPort = 7777;

// Everything a bridge goes by, made once from what the user asked and
// handed over as a whole; a new choice (the Setup dialog's) makes a new one.
struct BridgeConfig {
    LineSettings line {};
    ForwardingRules rules {};
    QHostAddress listenAddress = QHostAddress::AnyIPv4;
    // 0 picks a free port.
    int udpPort = kDefaultUdpPort;
    // How long between tries of a port that is absent or lost.
    int reopenIntervalMs = SerialLine::kReopenIntervalMs;
};

}  // namespace quillon

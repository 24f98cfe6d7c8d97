#pragma once

#include "bridge/bridge_status.h"
#include "forwarding/peer.h"

#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace quillon {

// A controller the bridge has taken datagrams from.
struct ControllerSeen {
    Peer peer;
    // The name its certificate gave, on a TLS connection.
    QString name {};
    qint64 lastSeenUs = 0;
    qint64 datagrams = 0;
};

// Everything the bridge can tell about itself at one moment, for an operator
// who asks: more than an observer's batches carry, made only on request.
struct BridgeReport {
    BridgeStatus status;
    // The latest first.
    std::vector<ControllerSeen> controllers {};
    // Each failure's text with how often it came, the most frequent first.
    std::vector<std::pair<QString, qint64>> failures {};
    std::optional<TrafficEvent> lastFailure {};
    // Commands waiting behind the one on the line (one at a time only).
    std::size_t waitingCommands = 0;
    // The TCP port controllers connect to; kNoPort (-1) when none.
    int tcpPort = -1;
};

}  // namespace quillon

#pragma once

#include "bridge/traffic_event.h"
#include "platform/line_settings.h"

#include <optional>
#include <span>

namespace quillon {

// What the bridge has done since it started.
struct BridgeTotals {
    // Commands taken, by the way they came: datagrams, TCP connections,
    // the broker. The console's lines are counted only once written.
    qint64 datagramsIn = 0;
    qint64 tcpCommandsIn = 0;
    qint64 brokerRequestsIn = 0;
    qint64 commandsWritten = 0;
    qint64 answersSent = 0;
    qint64 nowhereToGo = 0;  // answers no controller could be sent
    qint64 refused = 0;
    qint64 failures = 0;
    qint64 reopens = 0;
    // What the port counted going wrong as it received, where its driver
    // counts (not a pseudo-terminal).
    qint64 overruns = 0;
    qint64 parityErrors = 0;
    qint64 framingErrors = 0;
    qint64 breaks = 0;

    bool operator==(const BridgeTotals&) const = default;

    // Each total with its words ("nowhere to go") and its key for scripts
    // ("nowhere_to_go"), in the order every report gives them.
    struct Field {
        qint64 BridgeTotals::*count;
        const char* words;
        const char* key;
        // Left out of the texts people read while it is 0: a way no
        // command came.
        bool quietAtZero = false;
    };
    static std::span<const Field> Fields();
};

// The bridge's totals and where its serial line stands: an observer that
// joins at any time starts from these rather than from nothing.
struct BridgeStatus {
    BridgeTotals totals {};
    // The line's latest change (a SerialLine event); none before the first
    // open.
    std::optional<TrafficEvent> line;
    // Controllers' TCP connections open now.
    int connections = 0;
    // Where the connection the bridge dials (--connect) stands; empty when
    // it dials none.
    QString dial {};
    // The remote serial port's client holding the line; empty when none.
    QString holder {};
    // The line's settings where its holder set others than the configured
    // ones, which return when it gives the line back; none otherwise.
    std::optional<LineSettings> lineInForce {};
};

}  // namespace quillon

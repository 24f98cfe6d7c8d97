#pragma once

#include "bridge/bridge_thread.h"
#include "shell/start_options.h"

namespace quillon {

// The line the options ask for, a USB adapter named by its stable name.
LineSettings RequestedLine(const StartOptions& options);

// Listens where the options say and applies who may send and how commands
// queue; returns the port bound, throws UdpBindError. QUILLON_REOPEN_INTERVAL_MS
// in the environment shortens the wait between tries of an absent port, for
// tests that watch several tries.
int StartListening(BridgeThread& bridge, const StartOptions& options);

}  // namespace quillon

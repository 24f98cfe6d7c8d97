#pragma once

#include "bridge/bridge_thread.h"
#include "shell/control_socket.h"
#include "shell/start_options.h"
#include "traffic/batch_file.h"

#include <functional>
#include <memory>
#include <vector>

namespace quillon {

// The line the options ask for, a USB adapter named by its stable name.
LineSettings RequestedLine(const StartOptions& options);

// Listens where the options say and applies how commands and answers are
// framed (for the line settings the options give), who may send and how commands
// queue; returns the port bound, throws UdpBindError. QUILLON_REOPEN_INTERVAL_MS
// in the environment shortens the wait between tries of an absent port, for
// tests that watch several tries.
int StartListening(BridgeThread& bridge, const StartOptions& options);

// The control socket --control asks for, answering on the bridge bound at
// `boundPort` with `line` and serving attached monitors; none when not
// asked for, or when it cannot listen (`failed` is then told why, and the
// bridge runs on). `told` hears of monitors dropped for falling behind.
std::unique_ptr<ControlSocket> StartControlSocket(const StartOptions& options, BridgeThread& bridge,
                                                  const LineSettings& line, int boundPort,
                                                  const std::function<void(const QString&)>& failed,
                                                  const std::function<void(const QString&)>& told);

// The files the options ask for (--log, --capture), each written on a
// thread of its own until destroyed; `failed` is told, on `context`'s
// thread, when one stops.
using Recordings = std::vector<std::unique_ptr<BatchFileThread>>;
Recordings StartRecording(const StartOptions& options, BridgeThread& bridge, const LineSettings& line, int boundPort,
                          const QObject* context, const std::function<void(const QString&)>& failed);

}  // namespace quillon

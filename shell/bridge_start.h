#pragma once

#include "bridge/bridge_thread.h"
#include "fleet/broker_presence.h"
#include "shell/control_socket.h"
#include "shell/metrics_server.h"
#include "shell/start_options.h"
#include "traffic/batch_file.h"

#include <functional>
#include <memory>
#include <vector>

namespace quillon {

// The line the options ask for, a USB adapter named by its stable name.
LineSettings RequestedLine(const StartOptions& options);

// The files the options ask for (--log, --capture), each written on a
// thread of its own until destroyed.
using Recordings = std::vector<std::unique_ptr<BatchFileThread>>;

// What a front end does at each step of a start, in the order the start
// takes them.
class StartSteps {
public:
    virtual ~StartSteps() = default;
    // Commands are forwarded from now on: datagrams at `boundPort`
    // (kNoPort: none), connections at `tcpPort` (kNoPort: none).
    virtual void Listening(int boundPort, int tcpPort) = 0;
    // The line may be chosen otherwise here (the Setup dialog).
    virtual void ChooseLine(LineSettings& line) = 0;
    // The recordings and the control socket run; `line` is opened next.
    virtual void Ready(const LineSettings& line) = 0;
    // The line could not be opened; it is tried again until it opens.
    virtual void LineNotOpened(const LineSettings& line, int systemError) = 0;
    // Something beside the bridge failed or stopped, and the bridge runs on.
    virtual void Failed(const QString& message) = 0;
    // Worth a line on standard error, no more: a monitor dropped for
    // falling behind.
    virtual void Told(const QString& note) = 0;
};

// What runs beside the bridge after a start.
struct StartedBridge {
    LineSettings line {};
    int boundPort = 0;  // kNoPort: no UDP
    int tcpPort = kNoPort;
    Recordings recordings {};
    std::unique_ptr<BrokerPresence> broker {};
    std::unique_ptr<MetricsServer> metrics {};
    std::unique_ptr<ControlSocket> control {};
};

// Starts `bridge` as `options` ask, the same way for every front end: the
// config is applied and the port bound (UdpBindError is thrown), the front
// end may choose the line, the config for that line is applied, the
// recordings, the broker's link, the metrics and the control socket start,
// and the line is opened.
// Failures of recordings reach `steps` on `context`'s thread.
StartedBridge StartBridge(BridgeThread& bridge, const StartOptions& options, StartSteps& steps, const QObject* context);

}  // namespace quillon

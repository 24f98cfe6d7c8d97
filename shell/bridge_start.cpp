#include "shell/bridge_start.h"

#include "platform/serial_port_names.h"
#include "shell/attached_viewers.h"
#include "traffic/traffic_capture.h"
#include "traffic/traffic_log.h"

namespace quillon {

LineSettings RequestedLine(const StartOptions& options)
{
    LineSettings line = options.line;
    if (options.portGiven)
        line.port = StableName(line.port);
    return line;
}

namespace {

// The control socket --control asks for, answering on the bridge bound at
// `boundPort` with `line` and serving attached monitors; none when not
// asked for, or when it cannot listen (`failed` is then told why, and the
// bridge runs on). `told` hears of monitors dropped for falling behind.
std::unique_ptr<ControlSocket> StartControlSocket(const StartOptions& options, BridgeThread& bridge,
                                                  const LineSettings& line, int boundPort,
                                                  const std::function<void(const QString&)>& failed,
                                                  const std::function<void(const QString&)>& told)
{
    if (options.control.isEmpty())
        return nullptr;
    auto* viewers = new AttachedViewers(bridge, line, DialectName(options), told);
    auto control = std::make_unique<ControlSocket>(
        StatusAnswers(bridge, line, {options.listen.toString(), boundPort, DialectName(options)}),
        [viewers](QLocalSocket* client) { viewers->Take(client); });
    viewers->setParent(control.get());
    if (const QString failure = control->Listen(options.control); !failure.isEmpty()) {
        failed(failure + QStringLiteral("; the bridge runs on without it."));
        return nullptr;
    }
    return control;
}

// `failed` is told, on `context`'s thread, when a recording stops.
Recordings StartRecording(const StartOptions& options, BridgeThread& bridge, const StartedBridge& started,
                          const QObject* context, const std::function<void(const QString&)>& failed)
{
    const LineSettings& line = started.line;
    Recordings recordings;
    if (!options.log.isEmpty()) {
        recordings.push_back(std::make_unique<BatchFileThread>(bridge, std::make_unique<TrafficLog>(options.log, line),
                                                               TrafficDetail::Every, context, failed));
    }
    if (!options.capture.isEmpty()) {
        const CaptureEnds ends {.listenAddress = options.listen.toIPv4Address(),
                                .listenPort = std::uint16_t(std::max(started.boundPort, 0)),
                                .tcpPort = std::uint16_t(std::max(started.tcpPort, 0)),
                                .line = line,
                                .datagramDissector = options.dialect->datagramDissector,
                                .streamDissector = options.dialect->streamDissector,
                                .lineDissector = options.dialect->lineDissector};
        recordings.push_back(std::make_unique<BatchFileThread>(bridge,
                                                               std::make_unique<TrafficCapture>(options.capture, ends),
                                                               TrafficDetail::EveryAndLineReads, context, failed));
    }
    return recordings;
}

}  // namespace

StartedBridge StartBridge(BridgeThread& bridge, const StartOptions& options, StartSteps& steps, const QObject* context)
{
    StartedBridge started {.line = RequestedLine(options)};
    // The rules are in place before the first datagram can arrive.
    started.boundPort = bridge.Apply(ConfigFor(options, started.line));
    started.tcpPort = bridge.TcpPort();
    steps.Listening(started.boundPort, started.tcpPort);
    // A line chosen otherwise makes a config of its own: the answer gap
    // may have another length.
    const LineSettings asked = started.line;
    steps.ChooseLine(started.line);
    if (started.line != asked)
        bridge.Apply(ConfigFor(options, started.line));
    const auto failed = [&steps](const QString& message) { steps.Failed(message); };
    started.recordings = StartRecording(options, bridge, started, context, failed);
    started.control = StartControlSocket(options, bridge, started.line, started.boundPort, failed,
                                         [&steps](const QString& note) { steps.Told(note); });
    steps.Ready(started.line);
    if (const int failure = bridge.OpenLine())
        steps.LineNotOpened(started.line, failure);
    return started;
}

}  // namespace quillon

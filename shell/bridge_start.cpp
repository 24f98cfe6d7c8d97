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

int StartListening(BridgeThread& bridge, const StartOptions& options)
{
    // The framing is in place before the first datagram can arrive.
    bridge.SetFraming(FramingFor(options, options.line));
    const int bound = bridge.Listen(options.udpPort, options.listen);
    bridge.SetAllowed(options.allowed);
    if (const int reopenMs = qEnvironmentVariableIntValue("QUILLON_REOPEN_INTERVAL_MS"); reopenMs > 0)
        bridge.SetReopenInterval(reopenMs);
    if (options.oneAtATime)
        bridge.SetOneAtATime(options.answerTimeoutMs);
    return bound;
}

std::unique_ptr<ControlSocket> StartControlSocket(const StartOptions& options, BridgeThread& bridge,
                                                  const LineSettings& line, int boundPort,
                                                  const std::function<void(const QString&)>& failed,
                                                  const std::function<void(const QString&)>& told)
{
    if (options.control.isEmpty())
        return nullptr;
    auto* viewers = new AttachedViewers(bridge, line, ProtocolName(options.protocol), told);
    auto control = std::make_unique<ControlSocket>(
        StatusAnswers(bridge, line, {options.listen.toString(), boundPort, ProtocolName(options.protocol)}),
                                                   [viewers](QLocalSocket* client) { viewers->Take(client); });
    viewers->setParent(control.get());
    if (const QString failure = control->Listen(options.control); !failure.isEmpty()) {
        failed(failure + QStringLiteral("; the bridge runs on without it."));
        return nullptr;
    }
    return control;
}

namespace {

// The Wireshark dissectors of a protocol's datagrams and of its line.
std::pair<QByteArray, QByteArray> Dissectors(Protocol protocol)
{
    switch (protocol) {
    case Protocol::ModbusRtu: return {"mbrtu", "mbrtu"};
    case Protocol::ModbusUdp: return {"mbudp", "mbrtu"};
    case Protocol::Bang:
    case Protocol::Lines:
    case Protocol::Raw: break;
    }
    return {"data-text-lines", "data-text-lines"};
}

}  // namespace

Recordings StartRecording(const StartOptions& options, BridgeThread& bridge, const LineSettings& line, int boundPort,
                          const QObject* context, const std::function<void(const QString&)>& failed)
{
    Recordings recordings;
    if (!options.log.isEmpty()) {
        recordings.push_back(std::make_unique<BatchFileThread>(
            bridge, std::make_unique<TrafficLog>(options.log, line), TrafficDetail::Every, context, failed));
    }
    if (!options.capture.isEmpty()) {
        const CaptureEnds ends {.listenAddress = options.listen.toIPv4Address(),
                                .listenPort = std::uint16_t(boundPort), .line = line,
                                .datagramDissector = Dissectors(options.protocol).first,
                                .lineDissector = Dissectors(options.protocol).second};
        recordings.push_back(std::make_unique<BatchFileThread>(bridge,
                                                               std::make_unique<TrafficCapture>(options.capture, ends),
                                                               TrafficDetail::EveryAndLineReads, context, failed));
    }
    return recordings;
}

}  // namespace quillon

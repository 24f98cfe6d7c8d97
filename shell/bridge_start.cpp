#include "shell/bridge_start.h"

#include "platform/serial_port_names.h"
#include "shell/attached_viewers.h"
#include "shell/broker_options.h"
#include "traffic/traffic_capture.h"
#include "traffic/traffic_log.h"

#include <QCoreApplication>
#include <QSysInfo>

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
                                                  const LineSettings& line, const ListeningOn& listening,
                                                  const std::function<void(const QString&)>& failed,
                                                  const std::function<void(const QString&)>& told)
{
    if (options.control.isEmpty())
        return nullptr;
    auto* viewers = new AttachedViewers(bridge, line, DialectName(options), told);
    auto control = std::make_unique<ControlSocket>(StatusAnswers(bridge, line, listening),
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
        CaptureEnds ends {.listenAddress = options.listen.toIPv4Address(),
                          .listenPort = std::uint16_t(std::max(started.boundPort, 0)),
                          .tcpPort = std::uint16_t(std::max(started.tcpPort, 0)),
                          .line = line,
                          .datagramDissector = options.dialect->datagramDissector,
                          .streamDissector = options.dialect->streamDissector,
                          .lineDissector = options.dialect->lineDissector};
        if (NamesItself(options)) {
            ends.name = InstanceName(options);
            ends.host = QSysInfo::machineHostName();
        }
        recordings.push_back(std::make_unique<BatchFileThread>(bridge,
                                                               std::make_unique<TrafficCapture>(options.capture, ends),
                                                               TrafficDetail::EveryAndLineReads, context, failed));
    }
    return recordings;
}

// The instance on the broker --mqtt names; none when not asked for, or
// when it cannot be set up (`failed` is then told why, and the bridge runs
// on). `listening` is what its status tells, filled in by the caller
// before the first status goes.
std::unique_ptr<BrokerPresence> StartBroker(const StartOptions& options, BridgeThread& bridge, const LineSettings& line,
                                            std::shared_ptr<const ListeningOn> listening,
                                            const std::function<void(const QString&)>& failed,
                                            const std::function<void(const QString&)>& told)
{
    if (options.mqtt.isEmpty())
        return nullptr;
    const QString name = InstanceName(options);
    PresenceConfig config {
        .mqtt = BrokerSettings(options, options.mqtt,
                               QStringLiteral("quillon-%1-%2").arg(name).arg(QCoreApplication::applicationPid())),
        .prefix = options.mqttTopic.toUtf8(),
        .name = name.toUtf8(),
        .qos = options.mqttQos,
        .events = options.mqttEvents,
        .dialect = DialectName(options),
        .line = line,
        // One at a time the bridge gives up on an answer after its timeout;
        // the rest is room for the command to wait its turn and for the
        // events to come over.
        .answerDeadlineMs = 2 * options.answerTimeoutMs + 1000};
    auto presence = std::make_unique<BrokerPresence>(bridge, std::move(config), [&bridge, line, listening] {
        return StatusReportJson(bridge.Report(), line, *listening);
    });
    QObject::connect(presence.get(), &BrokerPresence::told, presence.get(), told);
    if (const QString problem = presence->Start(); !problem.isEmpty()) {
        failed(QStringLiteral("--mqtt: %1; the bridge runs on without it.").arg(problem));
        return nullptr;
    }
    return presence;
}

std::unique_ptr<MetricsServer> StartMetrics(const StartOptions& options, BridgeThread& bridge,
                                            const BrokerPresence* broker,
                                            const std::function<void(const QString&)>& failed)
{
    if (options.metricsPort == 0)
        return nullptr;
    std::function<std::optional<qint64>()> dropped;
    if (broker)
        dropped = [broker]() -> std::optional<qint64> { return broker->State().dropped; };
    auto metrics = std::make_unique<MetricsServer>(bridge, InstanceName(options), std::move(dropped));
    const QHostAddress address = options.metricsAddressGiven ? options.metricsAddress : options.listen;
    if (const QString problem = metrics->Listen(address, options.metricsPort); !problem.isEmpty()) {
        failed(problem + QStringLiteral("; the bridge runs on without its metrics."));
        return nullptr;
    }
    return metrics;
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
    const auto told = [&steps](const QString& note) { steps.Told(note); };
    started.recordings = StartRecording(options, bridge, started, context, failed);
    auto listening =
        std::make_shared<ListeningOn>(ListeningOn {options.listen.toString(), started.boundPort, DialectName(options)});
    if (NamesItself(options)) {
        listening->name = InstanceName(options);
        listening->host = QSysInfo::machineHostName();
    }
    started.broker = StartBroker(options, bridge, started.line, listening, failed, told);
    if (const BrokerPresence* broker = started.broker.get())
        listening->broker = [broker] { return broker->State(); };
    started.metrics = StartMetrics(options, bridge, started.broker.get(), failed);
    started.control = StartControlSocket(options, bridge, started.line, *listening, failed, told);
    steps.Ready(started.line);
    if (const int failure = bridge.OpenLine())
        steps.LineNotOpened(started.line, failure);
    return started;
}

}  // namespace quillon

/*
 * Brings a bridge up together with the services its plan asks for, and takes them down again in an
 * order that keeps their references valid. Start applies the config, lets the front end change the
 * line, then builds each service from the settled line and the bound ports, and opens the line
 * last. A service joins its member only after it has started, so a null member means not asked for
 * or not working, and later steps test just that. The broker's link comes before the services that
 * read its state and goes after them. Rereading TLS files swaps them in the plan, the bridge and
 * the console.
 */
#include "shell/instance/running_instance.h"

#include "platform/host_address.h"
#include "platform/serial_port_names.h"
#include "shell/instance/attached_monitors.h"
#include "traffic/line_description.h"
#include "traffic/traffic_capture.h"
#include "traffic/traffic_log.h"

namespace quillon {

// The parameter has been moved from by the time line_ is filled, so line_ copies from plan_, which
// is declared ahead of it and already holds the plan.
RunningInstance::RunningInstance(StartPlan plan) : plan_(std::move(plan)), line_(plan_.line)
{
}

RunningInstance::~RunningInstance()
{
    // Members would be destroyed with the bridge still delivering events; Stop ends the delivery
    // first.
    Stop();
}

void RunningInstance::Start(StartSteps& steps, const QObject* context)
{
    const StartOptions& options = plan_.options;
    // The rules are in place before the first datagram can arrive.
    boundPort_ = bridge_.Apply(ConfigFor(options, line_, plan_.tls));
    // Asked only after Apply, which binds the ports.
    tcpPort_ = bridge_.TcpPort();
    steps.Listening(boundPort_, tcpPort_);
    // A line chosen otherwise makes a config of its own: the answer gap
    // may have another length.
    const LineSettings asked = line_;
    // The front end writes its choice straight into line_, hence the copy to compare with. The
    // services below take copies of line_, so the choice has to be made before they start.
    steps.ChooseLine(line_);
    if (line_ != asked)
        bridge_.Apply(ConfigFor(options, line_, plan_.tls));
    // Both callbacks hold `steps` by reference, and the broker's link keeps a copy of `told` to
    // call later, so `steps` must outlive the services, that is, last until Stop.
    const auto failed = [&steps](const QString& message) { steps.Failed(message); };
    const auto told = [&steps](const QString& note) { steps.Told(note); };
    listening_ = std::make_shared<ListeningOn>(
        ListeningOn {options.listen.address.toString(), boundPort_, DialectName(options)});
    if (plan_.namesItself) {
        listening_->name = plan_.name;
        listening_->host = plan_.host;
    }
    if (options.web.port != 0) {
        listening_->webAddress = options.web.address.toString();
        listening_->webPort = options.web.port;
        listening_->webTls = plan_.tls.server.has_value();
    }
    // Recordings join before the line opens, so they can take its events from the opening on. The
    // broker's link precedes the metrics and the control socket, which take its state as they find
    // it when they are set up.
    StartRecordings(context, failed);
    StartBroker(failed, told);
    // A plain pointer, good until Stop resets broker_; Stop therefore ends the readers of this
    // callback first. The broker's own status sees it too, since it shares this object.
    if (const BrokerPresence* broker = broker_.get())
        listening_->broker = [broker] { return broker->State(); };
    StartMetrics(failed);
    StartWeb(failed);
    StartControl(failed, told);
    StartAnnouncer(told);
    // From here on ReadFilesAgain does its work; before, the config and the services were still
    // being made.
    started_ = true;
    steps.Ready(line_);
    // Zero means the line opened; anything else is the system's error, passed on for the front end
    // to explain.
    if (const int failure = bridge_.OpenLine())
        steps.LineNotOpened(line_, failure);
}

// Gives one line for each set of files: with a certificate for the TCP port and files for the
// broker, two lines come back, and one set may fail while the other is taken.
QStringList RunningInstance::ReadFilesAgain()
{
    // A signal can be handled while the front end is still choosing the line, when the services do
    // not exist yet.
    if (!started_)
        return {QStringLiteral("SIGHUP during the start, whose TLS files were just read; the start goes on")};
    BrokerPresence* broker = broker_.get();
    // True only with a broker's link in place, so the use of `broker` further down needs no null
    // check of its own.
    const bool brokerFiles = broker && broker->HasFiles();
    if (plan_.options.tls.cert.isEmpty() && !brokerFiles)
        return {QStringLiteral("SIGHUP: no TLS files to read again (no --tls-cert, no --mqtt-ca, --mqtt-cert or "
                               "--mqtt-key); the bridge runs on")};
    QStringList told;
    if (!plan_.options.tls.cert.isEmpty())
        told.append(ReadTlsFilesAgain());
    if (brokerFiles) {
        const QString problem = broker->ReadFilesAgain();
        told.append(problem.isEmpty() ? QStringLiteral("SIGHUP: the broker's TLS files were read again; the next "
                                                       "connection to the broker uses them, the one up stays")
                                      : QStringLiteral("SIGHUP: the broker's TLS files were not taken (%1); those "
                                                       "in use stay")
                                            .arg(problem));
    }
    return told;
}

QString RunningInstance::ReadTlsFilesAgain()
{
    const TlsOptions& files = plan_.options.tls;
    // Read into a local first: on an error plan_.tls is untouched, and the bridge and the console
    // keep what they have.
    TlsSetup tls = ReadTlsFiles(files.cert, files.key, files.clientCa);
    if (!tls.error.isEmpty())
        return QStringLiteral("SIGHUP: the TLS files were not taken (%1); the certificate in use stays").arg(tls.error);
    plan_.tls = std::move(tls);
    // Built with line_, not plan_.line, so that a reload does not undo a line chosen during the
    // start.
    bridge_.Apply(ConfigFor(plan_.options, line_, plan_.tls));
    // The console has a listener of its own and must be given the new files separately. It is null
    // when not asked for or when it could not listen.
    if (web_ && plan_.tls.server)
        web_->UseTls(*plan_.tls.server);
    return QStringLiteral("SIGHUP: the TLS files were read again; new connections use them");
}

// The services go before the bridge they observe, and before the front
// end that heard of their failures.
void RunningInstance::Stop()
{
    // With event delivery ended first, no service is handed a batch while it is being destroyed.
    // The control socket, the console and the metrics must go before broker_, whose state they
    // read through plain pointers. Repeating the resets below is harmless, as they then find
    // nothing to release.
    bridge_.Stop();
    announcer_.reset();
    control_.reset();
    web_.reset();
    metrics_.reset();
    broker_.reset();
    recordings_.clear();
}

void RunningInstance::StartRecordings(const QObject* context, const std::function<void(const QString&)>& failed)
{
    const StartOptions& options = plan_.options;
    const RecordingOptions& asked = options.recordings;
    // An empty path means the recording is not wanted; the log and the capture are independent and
    // may both run.
    if (!asked.log.isEmpty()) {
        recordings_.push_back(std::make_unique<BatchFileThread>(bridge_, std::make_unique<TrafficLog>(asked.log, line_),
                                                                TrafficDetail::Every, context, failed));
    }
    if (!asked.capture.isEmpty()) {
        // The dialect must have been set in the options by now, as it is used without a check.
        const Dialect& dialect = *options.framing.dialect;
        // The ports are raised to at least 0 before they are narrowed to 16 bits: a port of -1
        // would otherwise be written as 65535, whereas it now becomes 0.
        CaptureEnds ends {.listenAddress = AddressOf(options.listen.address),
                          .listenPort = std::uint16_t(std::max(boundPort_, 0)),
                          .tcpPort = std::uint16_t(std::max(tcpPort_, 0)),
                          .line = line_,
                          .datagramDissector = dialect.datagramDissector,
                          .streamDissector = dialect.streamDissector,
                          .lineDissector = dialect.lineDissector};
        if (plan_.namesItself) {
            ends.name = plan_.name;
            ends.host = plan_.host;
        }
        // The capture asks for line reads as well, which the log does without.
        recordings_.push_back(std::make_unique<BatchFileThread>(bridge_,
                                                                std::make_unique<TrafficCapture>(asked.capture, ends),
                                                                TrafficDetail::EveryAndLineReads, context, failed));
    }
}

// Without a broker to join, none; one that cannot be set up is told, and
// the bridge runs on.
void RunningInstance::StartBroker(const std::function<void(const QString&)>& failed,
                                  const std::function<void(const QString&)>& told)
{
    if (!plan_.broker)
        return;
    const StartOptions& options = plan_.options;
    // With an answer timeout of 500 ms, the deadline set below comes to 2 * 500 + 1000 = 2000 ms.
    PresenceConfig config {.mqtt = *plan_.broker,
                           .prefix = options.broker.topic.toUtf8(),
                           .name = plan_.name.toUtf8(),
                           .qos = options.broker.qos,
                           .events = options.broker.events,
                           .dialect = DialectName(options),
                           .line = line_,
                           // One at a time the bridge gives up on an answer after its timeout;
                           // the rest is room for the command to wait its turn and for the
                           // events to come over.
                           .answerDeadlineMs = 2 * options.framing.answerTimeoutMs + 1000};
    // The callback reads `listening` afresh at each call through the shared pointer, so it also
    // sees the broker entry that Start adds after this method returns. It captures no `this`, only
    // the bridge's address and a copy of the line.
    auto presence = std::make_unique<BrokerPresence>(
        bridge_, std::move(config),
        [bridge = &bridge_, line = line_, listening = std::shared_ptr<const ListeningOn>(listening_)] {
            return StatusReportJson(bridge->Report(), line, *listening);
        });
    // Connected before Start, so that notes told while starting are not lost. The link is its own
    // context object, so the connection ends with it.
    QObject::connect(presence.get(), &BrokerPresence::told, presence.get(), told);
    // On failure the local pointer destroys the link and broker_ stays null, which the later steps
    // take as no broker.
    if (const QString problem = presence->Start(); !problem.isEmpty()) {
        failed(QStringLiteral("--mqtt: %1; the bridge runs on without it.").arg(problem));
        return;
    }
    broker_ = std::move(presence);
}

void RunningInstance::StartMetrics(const std::function<void(const QString&)>& failed)
{
    const int port = plan_.options.metrics.port;
    if (port == 0)
        return;
    // Left unset without a broker's link, which the metrics tell apart from a count of nothing
    // dropped. The pointer it captures holds because Stop resets metrics_ before broker_.
    std::function<std::optional<qint64>()> dropped;
    if (const BrokerPresence* broker = broker_.get())
        dropped = [broker]() -> std::optional<qint64> { return broker->State().dropped; };
    auto metrics = std::make_unique<MetricsServer>(bridge_, plan_.name, std::move(dropped));
    if (const QString problem = metrics->Listen(plan_.metricsAddress, port); !problem.isEmpty()) {
        failed(problem + QStringLiteral("; the bridge runs on without its metrics."));
        return;
    }
    metrics_ = std::move(metrics);
}

// The console for browsers; one that cannot listen is told, and the bridge
// runs on.
void RunningInstance::StartWeb(const std::function<void(const QString&)>& failed)
{
    const WebOptions& asked = plan_.options.web;
    if (asked.port == 0)
        return;
    // The rules are derived from the chosen line in the same way as the bridge's own, so the two
    // agree.
    WebConsoleConfig config {.address = asked.address,
                             .port = asked.port,
                             .tls = plan_.tls.server,
                             .clientCertificates = !plan_.options.tls.clientCa.isEmpty(),
                             .users = plan_.webUsers,
                             .line = line_,
                             .rules = ConfigFor(plan_.options, line_, plan_.tls).rules,
                             .listening = listening_};
    // The fleet tab reads the broker this instance joined, as a client of
    // its own.
    if (plan_.broker) {
        // This is a copy, so the changes below leave the plan's own broker settings alone.
        config.fleet = *plan_.broker;
        // An MQTT broker closes an existing connection when another arrives with the same client
        // id, so the console needs its own: "line1" becomes "line1-web".
        config.fleet->clientId += QStringLiteral("-web");
        // With the will kept, losing the console's connection would make the broker publish this
        // instance's will while the bridge's own link is still up.
        config.fleet->willTopic.clear();
        config.fleet->willPayload.clear();
        config.fleetPrefix = plan_.options.broker.topic.toUtf8();
    }
    auto web = std::make_unique<WebConsole>(bridge_, std::move(config));
    if (const QString problem = web->Listen(); !problem.isEmpty()) {
        failed(problem + QStringLiteral("; the bridge runs on without it."));
        return;
    }
    web_ = std::move(web);
}

// The listeners are announced once they listen. Without the system's bus
// or its Avahi daemon the bridge serves as before: worth a line, no more
// (the announcer tells it).
void RunningInstance::StartAnnouncer(const std::function<void(const QString&)>& told)
{
    const StartOptions& options = plan_.options;
    if (!options.mdns.announce)
        return;
    const UsbAdapter usb = UsbAdapterOf(line_.port);
    // The port is cleared in a copy so that the description covers only the line's settings; the
    // device is announced as a fact of its own.
    LineSettings settings = line_;
    settings.port.clear();
    AnnouncedFacts facts {.name = plan_.name,
                          .host = plan_.host,
                          .dialect = DialectName(options),
                          .line = LineDescription(settings).trimmed(),
                          .device = line_.port,
                          .udpPort = boundPort_,
                          .tcpPort = tcpPort_,
                          .rfc2217 = options.listen.rfc2217,
                          .vendorId = usb.vendorId,
                          .productId = usb.productId,
                          .serialNumber = usb.serialNumber,
                          .manufacturer = usb.manufacturer,
                          .product = usb.product};
    // An empty option leaves the type that AnnouncedFacts starts with.
    if (!options.mdns.tcpType.isEmpty())
        facts.tcpType = options.mdns.tcpType;
    auto announcer = std::make_unique<MdnsAnnouncer>(options.mdns.name.isEmpty() ? plan_.name : options.mdns.name,
                                                     AnnouncedServices(facts), told);
    // Reported through `told`, not `failed` as for the other services.
    if (const QString problem = announcer->Start(); !problem.isEmpty()) {
        told(QStringLiteral("mdns: %1: the bridge is not announced; it serves as before").arg(problem));
        return;
    }
    announcer_ = std::move(announcer);
}

// The control socket answers on the bridge and serves attached monitors;
// one that cannot listen is told, and the bridge runs on. `told` hears of
// monitors dropped for falling behind.
void RunningInstance::StartControl(const std::function<void(const QString&)>& failed,
                                   const std::function<void(const QString&)>& told)
{
    const QString& path = plan_.options.control;
    if (path.isEmpty())
        return;
    // Made without a parent because the socket's callback needs it before the socket exists. Once
    // the socket is its parent, the monitors end with the socket, also when Listen fails below.
    auto* monitors = new AttachedMonitors(bridge_, line_, DialectName(plan_.options), told);
    // The socket gets a copy of the listening facts, so whatever its status should show must be
    // set in listening_ before this point.
    auto control = std::make_unique<ControlSocket>(StatusAnswers(bridge_, line_, *listening_),
                                                   [monitors](QLocalSocket* client) { monitors->Take(client); });
    monitors->setParent(control.get());
    if (const QString failure = control->Listen(path); !failure.isEmpty()) {
        failed(failure + QStringLiteral("; the bridge runs on without it."));
        return;
    }
    control_ = std::move(control);
}

}  // namespace quillon

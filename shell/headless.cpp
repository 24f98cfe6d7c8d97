#include "shell/headless.h"

#include "bridge/bridge_thread.h"
#include "forwarding/failures.h"
#include "shell/bridge_start.h"
#include "shell/headless_log.h"
#include "shell/open_failure_advice.h"
#include "shell/quit_on_signals.h"
#include "shell/service_manager_link.h"

#include <QCoreApplication>

#include <memory>

namespace quillon {

namespace {

// Every step of the start is told on standard error; the service manager
// hears that the bridge is ready once it answers on its control socket,
// so that what runs after a service's start can ask it at once.
class HeadlessStart : public StartSteps {
public:
    HeadlessStart(HeadlessLog& log, BridgeThread& bridge, const StartOptions& options)
        : log_(log), bridge_(bridge), options_(options)
    {
    }

    void Listening(int boundPort, int tcpPort) override
    {
        const QString dialect =
            options_.dialect == &BangDialect() ? QString() : QStringLiteral(", protocol ") + DialectName(options_);
        const QString address = options_.listen.toString();
        QString where = boundPort == kNoPort ? QStringLiteral("%1, udp off").arg(address)
                                             : QStringLiteral("%1:%2").arg(address).arg(boundPort);
        if (tcpPort != kNoPort)
            where += QStringLiteral(", tcp %1:%2").arg(address).arg(tcpPort);
        if (!options_.connectHost.isEmpty())
            where += QStringLiteral(", connecting to %1:%2").arg(options_.connectHost).arg(options_.connectPort);
        if (options_.tlsServer)
            where += QStringLiteral(", tls");
        log_.Print(QStringLiteral("listening on %1%2").arg(where, dialect));
    }
    void ChooseLine(LineSettings&) override {}
    void Ready(const LineSettings& line) override
    {
        serviceManager_ = ServiceManagerLink::FromEnvironment(bridge_, line);
        if (serviceManager_)
            serviceManager_->Ready();
    }
    void LineNotOpened(const LineSettings& line, int systemError) override
    {
        log_.Print(OpenFailureAdvice(line.port, systemError));
    }
    void Failed(const QString& message) override { log_.Print(message); }
    void Told(const QString& note) override { log_.Print(note); }

private:
    HeadlessLog& log_;
    BridgeThread& bridge_;
    const StartOptions& options_;
    std::unique_ptr<ServiceManagerLink> serviceManager_;
};

}  // namespace

int RunHeadless(int& argc, char** argv, StartOptions options)
{
    QCoreApplication application(argc, argv);
    if (const QString problem = LoadTls(options); !problem.isEmpty()) {
        std::fprintf(stderr, "Quillon: %s\n", qUtf8Printable(problem));
        return 2;
    }
    // From the first moment: a stop asked for during the start ends the
    // program as cleanly as one asked for later, its lock and socket gone.
    const QuitOnSignals quit([&application] { application.quit(); });
    HeadlessLog log(stderr, RequestedLine(options));
    BridgeThread bridge;
    log.Attach(bridge);

    HeadlessStart steps(log, bridge, options);
    StartedBridge started;
    try {
        started = StartBridge(bridge, options, steps, &application);
    } catch (const Exception& failure) {
        const bool tcp = dynamic_cast<const TcpListenError*>(&failure) != nullptr;
        log.Print(failure.Message()
                  + QStringLiteral(". Another program, or another Quillon, may be using it; "
                                   "give this one its own %1. Stopping.")
                        .arg(tcp ? QStringLiteral("--tcp-port") : QStringLiteral("--udp-port")));
        return 1;
    }
    const int exitCode = application.exec();
    bridge.Stop();  // the log and the capture then get the last events before they end
    return exitCode;
}

}  // namespace quillon

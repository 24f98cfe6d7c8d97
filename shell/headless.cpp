#include "shell/headless.h"

#include "bridge/bridge_thread.h"
#include "shell/bridge_start.h"
#include "forwarding/failures.h"
#include "shell/headless_log.h"
#include "shell/open_failure_advice.h"
#include "shell/quit_on_signals.h"
#include "shell/service_manager_link.h"

#include <QCoreApplication>

#include <memory>

namespace quillon {

int RunHeadless(int& argc, char** argv, const StartOptions& options)
{
    QCoreApplication application(argc, argv);
    // From the first moment: a stop asked for during the start ends the
    // program as cleanly as one asked for later, its lock and socket gone.
    const QuitOnSignals quit([&application] { application.quit(); });
    const LineSettings settings = RequestedLine(options);
    HeadlessLog log(stderr, settings);
    BridgeThread bridge;
    log.Attach(bridge);

    int bound = 0;
    try {
        bound = StartListening(bridge, options);
    } catch (const Exception& failure) {
        log.Line(failure.Message() + QStringLiteral(". Another program, or another Quillon, may be using it; "
                                                    "give this one its own --udp-port. Stopping."));
        return 1;
    }
    const QString dialect = options.protocol == Protocol::Bang ? QString() : QStringLiteral(", protocol ") + ProtocolName(options.protocol);
    log.Line(QStringLiteral("listening on %1:%2%3").arg(options.listen.toString()).arg(bound).arg(dialect));
    const auto tell = [&log](const QString& message) { log.Line(message); };
    const Recordings recordings = StartRecording(options, bridge, settings, bound, &application, tell);
    // Ready once it answers there too, so that what runs after a service's
    // start can ask it at once.
    const std::unique_ptr<ControlSocket> control = StartControlSocket(options, bridge, settings, bound, tell, tell);
    const std::unique_ptr<ServiceManagerLink> serviceManager = ServiceManagerLink::FromEnvironment(bridge, settings);
    if (serviceManager)
        serviceManager->Ready();
    if (const int failure = bridge.OpenSerial(settings))
        log.Line(OpenFailureAdvice(settings.port, failure));

    const int exitCode = application.exec();
    bridge.Stop();  // the log and the capture then get the last events before they end
    return exitCode;
}

}  // namespace quillon

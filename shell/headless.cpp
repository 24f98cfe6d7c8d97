#include "shell/headless.h"

#include "bridge/bridge_thread.h"
#include "shell/bridge_start.h"
#include "forwarding/failures.h"
#include "shell/headless_log.h"
#include "shell/open_failure_advice.h"
#include "platform/service_notifier.h"
#include "shell/quit_on_signals.h"
#include "shell/control_socket.h"
#include "traffic/service_status.h"
#include "traffic/status_report.h"
#include "traffic/traffic_log.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QTimer>

#include <memory>

namespace quillon {

namespace {

// The service manager's status line follows the bridge at most this often.
constexpr int kServiceStatusIntervalMs = 1000;

}  // namespace

int RunHeadless(int& argc, char** argv, const StartOptions& options)
{
    QCoreApplication application(argc, argv);
    const LineSettings settings = RequestedLine(options);
    HeadlessLog log(stderr, settings);
    // Made before the bridge, so that it outlives the watchdog's pings.
    const std::unique_ptr<ServiceNotifier> serviceManager = ServiceNotifier::FromEnvironment();
    BridgeThread bridge;
    log.Attach(bridge);
    std::unique_ptr<TrafficLogThread> trafficLog;
    if (!options.log.isEmpty()) {
        trafficLog = std::make_unique<TrafficLogThread>(bridge, options.log, settings, &application,
                                                        [&log](const QString& message) { log.Line(message); });
    }

    int bound = 0;
    try {
        bound = StartListening(bridge, options);
    } catch (const Exception& failure) {
        log.Line(failure.Message() + QStringLiteral(". Another program, or another Quillon, may be using it; "
                                                    "give this one its own --udp-port. Stopping."));
        return 1;
    }
    log.Line(QStringLiteral("listening on %1:%2").arg(options.listen.toString()).arg(bound));
    // Ready once commands can arrive: a device absent at boot is waited for
    // by a running service, not by a start that fails.
    if (serviceManager)
        serviceManager->Send("READY=1");
    if (const int failure = bridge.OpenSerial(settings))
        log.Line(OpenFailureAdvice(settings.port, failure));

    const ListeningOn listening {options.listen.toString(), bound};
    ControlSocket control([&](const QByteArray& request) {
        if (request == "status")
            return StatusReportText(bridge.Report(), settings, listening).toUtf8();
        if (request == "status json")
            return QJsonDocument(StatusReportJson(bridge.Report(), settings, listening)).toJson(QJsonDocument::Compact) + '\n';
        return QByteArray("unknown request; ask \"status\" or \"status json\"\n");
    });
    if (!options.control.isEmpty()) {
        if (const QString failure = control.Listen(options.control); !failure.isEmpty())
            log.Line(failure + QStringLiteral("; the bridge runs on without it."));
    }

    // Both live as long as the loop below: the timer's call reads and writes
    // the status last told.
    QTimer serviceStatus;
    QString told;
    if (serviceManager) {
        if (const auto interval = serviceManager->WatchdogInterval(); interval.count() > 0)
            bridge.PingWhileTurning(interval, [manager = serviceManager.get()] { manager->Send("WATCHDOG=1"); });
        const auto tell = [&] {
            const QString status = ServiceStatusText(bridge.Status(), settings);
            if (status != told)
                serviceManager->Send(QByteArray("STATUS=") + status.toUtf8());
            told = status;
        };
        tell();
        QObject::connect(&serviceStatus, &QTimer::timeout, &application, tell);
        serviceStatus.start(kServiceStatusIntervalMs);
    }

    const QuitOnSignals quit([&application] { application.quit(); });
    const int exitCode = application.exec();
    bridge.Stop();  // the traffic log then gets the last events before it ends
    return exitCode;
}

}  // namespace quillon

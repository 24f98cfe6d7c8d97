/*
 * Runs the bridge without a window and tells its progress through a HeadlessLog. RunHeadless plans
 * the start, builds the log and the instance, and starts the instance with a HeadlessStart, whose
 * handlers turn the steps into log lines and tell the service manager, if there is one, that the
 * bridge is ready. The event loop then runs until a stop is asked for. Exit code 2 means that
 * planning failed, 1 that the start threw; otherwise the code is the event loop's.
 */
#include "shell/headless/headless.h"

#include "platform/failures.h"
#include "platform/quit_on_signals.h"
#include "shell/headless/headless_log.h"
#include "shell/instance/open_failure_advice.h"
#include "shell/instance/running_instance.h"
#include "shell/instance/service_manager_link.h"
#include "shell/start/start_plan.h"

#include <QCoreApplication>

#include <memory>

namespace quillon {

namespace {

// Every step of the start is told on standard error; the service manager
// hears that the bridge is ready once it answers on its control socket,
// so that what runs after a service's start can ask it at once.
class HeadlessStart : public StartSteps {
public:
    HeadlessStart(HeadlessLog& log, RunningInstance& instance) : log_(log), instance_(instance) {}

    void Listening(int boundPort, int tcpPort) override
    {
        const StartOptions& options = instance_.Plan().options;
        const QString dialect = options.framing.dialect == &BangDialect()
            ? QString()
            : QStringLiteral(", protocol ") + DialectName(options);
        const QString address = HostBeforePort(options.listen.address.toString());
        QString where = boundPort == kNoPort ? QStringLiteral("%1, udp off").arg(address)
                                             : QStringLiteral("%1:%2").arg(address).arg(boundPort);
        if (tcpPort != kNoPort)
            where +=
                QStringLiteral(", tcp %1:%2%3")
                    .arg(address)
                    .arg(tcpPort)
                    .arg(!options.listen.rfc2217            ? QString()
                             : options.listen.rfc2217Locked ? QStringLiteral(" as a remote serial port (RFC 2217, "
                                                                             "settings locked)")
                                                            : QStringLiteral(" as a remote serial port (RFC 2217)"));
        if (!options.listen.connectHost.isEmpty())
            where +=
                QStringLiteral(", connecting to %1:%2").arg(options.listen.connectHost).arg(options.listen.connectPort);
        if (instance_.Plan().tls.server)
            where += QStringLiteral(", tls");
        log_.Print(QStringLiteral("listening on %1%2").arg(where, dialect));
    }
    // Nobody is asked here, so the line settings stay as they were handed in.
    void ChooseLine(LineSettings&) override {}
    void Ready(const LineSettings& line) override
    {
        // Kept in a member so that the link lives on while the event loop runs; it can be null,
        // and then nothing is told.
        serviceManager_ = ServiceManagerLink::FromEnvironment(instance_.Bridge(), line);
        if (serviceManager_)
            serviceManager_->Ready();
    }
    void LineNotOpened(const LineSettings& line, int systemError) override
    {
        log_.Print(OpenFailureAdvice(line.port, systemError));
    }
    // Prints and no more: the exit code comes from the exception RunHeadless catches or from the
    // event loop.
    void Failed(const QString& message) override { log_.Print(message); }
    void Told(const QString& note) override { log_.Print(note); }

private:
    HeadlessLog& log_;
    RunningInstance& instance_;
    std::unique_ptr<ServiceManagerLink> serviceManager_;
};

}  // namespace

int RunHeadless(int& argc, char** argv, StartOptions options)
{
    QCoreApplication application(argc, argv);
    PlannedStart planned = PlanStart(std::move(options));
    if (!planned.error.isEmpty()) {
        std::fprintf(stderr, "Quillon: %s\n", qUtf8Printable(planned.error));
        return 2;
    }
    // Made before the instance, as the next statement moves the plan away, and the line settings
    // with it.
    HeadlessLog log(stderr, planned.plan.line);
    RunningInstance instance(std::move(planned.plan));
    // From the first moment: a stop asked for during the start ends the
    // program as cleanly as one asked for later, its lock and socket gone.
    const QuitOnSignals quit([&application] { application.quit(); },
                             [&log, &instance] {
                                 // Both log and instance are held by reference here; quit is
                                 // declared after them and so is destroyed first.
                                 for (const QString& line : instance.ReadFilesAgain())
                                     log.Print(line);
                             });
    // Comes before Start, so that the log is already listening when the bridge's first events
    // arrive.
    log.Attach(instance.Bridge());

    HeadlessStart steps(log, instance);
    try {
        instance.Start(steps, &application);
    } catch (const Exception& failure) {
        // The exception names the option concerned. A listen address that cannot be used needs
        // other advice than a port already taken; for the rest the name goes into the text, as
        // "tcp-port" would give "its own --tcp-port".
        log.Print(failure.Message()
                  + (failure.Option() == u"listen"
                         ? QStringLiteral(". It is not one of this machine's addresses, or of a family it does not "
                                          "have: give --listen one of its own (ip address shows them), or leave it "
                                          "out. Stopping.")
                         : QStringLiteral(". Another program, or another Quillon, may be using it; give this one "
                                          "its own --%1. Stopping.")
                               .arg(failure.Option())));
        return 1;
    }
    const int exitCode = application.exec();
    instance.Stop();  // the log and the capture then get the last events before they end
    return exitCode;
}

}  // namespace quillon

/*
 * Runs a virtual port as a program of its own: the options become a VirtualPortConfig, the port
 * starts, and the Qt loop carries it until a signal ends it. The certificate files and the link
 * path are checked before the port object exists. The port's log lines go through one callback to
 * standard error and, where there is a service manager, to its status. READY=1 is sent last, once
 * the port and any control socket are up.
 */
#include "shell/virtual/virtual_port_run.h"

#include "platform/io_event_dispatcher.h"
#include "platform/quit_on_signals.h"
#include "platform/service_notifier.h"
#include "shell/instance/control_socket.h"
#include "shell/start/remote_url.h"
#include "shell/virtual/virtual_port_report.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonDocument>

#include <cstdio>
#include <memory>

namespace quillon {

namespace {

void Print(const QString& text)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    std::fprintf(stderr, "%s %s\n", qUtf8Printable(stamp), qUtf8Printable(text));
    std::fflush(stderr);
}

QString StartLine(const VirtualPortConfig& config, const QString& terminal)
{
    // The three-string arg() fills its places in one pass, so a "%2" inside the link or the URL is
    // printed and not replaced.
    const QString where = QStringLiteral("virtual port %1 (%2) for %3").arg(config.link, terminal, config.url);
    if (!config.comPort)
        return where + QStringLiteral(", a raw port: bytes pass, settings do not follow");
    return where
        + QStringLiteral(": speed, stop bits and flow control follow the program; the remote line gets %1 data bits "
                         "and %2 parity (--data-bits, --parity)")
              .arg(int(config.initial.dataBits))
              .arg(TextOf(ParityForms(), config.initial.parity).toLower());
}

}  // namespace

int RunVirtualPort(int& argc, char** argv, StartOptions options)
{
    // Nothing but I/O runs here, as on the bridge's thread: its loop, where
    // Qt's own would wake itself once more for every notifier turned on or
    // off, which a port at full speed does at every write it cannot finish.
    if (QAbstractEventDispatcher* loop = NewIoEventDispatcher())
        QCoreApplication::setEventDispatcher(loop);
    // The dispatcher has to be set before this line, because the application makes Qt's own when
    // it finds none.
    QCoreApplication application(argc, argv);
    const std::optional<RemoteUrl> remote = ParseRemoteUrl(options.virtualPort.remote);
    if (!remote)
        return 2;
    VirtualPortConfig config {.link = options.virtualPort.link,
                              .comPort = remote->comPort,
                              .remote = {.host = remote->host, .port = remote->port, .tls = std::nullopt},
                              .url = options.virtualPort.remote,
                              .initial = options.line.settings};
    if (remote->tls) {
        const TlsSetup tls = ReadTlsFiles(options.tls.cert, options.tls.key, options.tls.clientCa);
        if (!tls.error.isEmpty()) {
            std::fprintf(stderr, "Quillon: %s\n", qUtf8Printable(tls.error));
            return 2;
        }
        config.remote.tls = tls.client;
    }
    if (const QString problem = VirtualTerminal::LinkProblem(config.link); !problem.isEmpty()) {
        std::fprintf(stderr, "Quillon: --virtual-port: %s\n", qUtf8Printable(problem));
        return 2;
    }
    // Declared before the port because the port's callback refers to it, and locals are destroyed
    // in reverse order.
    const std::unique_ptr<ServiceNotifier> serviceManager = ServiceNotifier::FromEnvironment();
    VirtualPort port(config, [&serviceManager](const QString& line) {
        Print(line);
        if (serviceManager)
            serviceManager->Send(QByteArray("STATUS=") + line.toUtf8());
    });
    const QuitOnSignals quit([&application] { application.quit(); });
    QString warning;
    if (const QString failure = port.Start(warning); !failure.isEmpty()) {
        std::fprintf(stderr, "Quillon: --virtual-port: %s\n", qUtf8Printable(failure));
        return 1;
    }
    Print(StartLine(config, port.Status().terminal));
    if (!warning.isEmpty())
        Print(warning);
    std::unique_ptr<ControlSocket> control;
    if (!options.control.isEmpty()) {
        // The request must match to the letter: "status" gives text, "status json" one line of
        // JSON, and "Status" the help line. The handler refers to port, which is declared earlier
        // and so outlives the socket.
        control = std::make_unique<ControlSocket>([&port](const QByteArray& request) {
            if (request == "status")
                return VirtualPortReportText(port.Status()).toUtf8();
            if (request == "status json")
                return QJsonDocument(VirtualPortReportJson(port.Status())).toJson(QJsonDocument::Compact) + '\n';
            return QByteArray("unknown request; ask \"status\" or \"status json\"\n");
        });
        // The port has already started here; the return destroys it on the way out.
        if (const QString failure = control->Listen(options.control); !failure.isEmpty()) {
            Print(failure + QStringLiteral(". Stopping."));
            return 1;
        }
    }
    if (serviceManager)
        serviceManager->Send("READY=1");
    // quit() makes exec() return 0, the exit code of an ordinary stop.
    return application.exec();
}

}  // namespace quillon

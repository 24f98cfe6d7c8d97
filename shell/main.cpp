#include "desktop/application.h"
#include "forwarding/failures.h"
#include "shell/attached_monitor.h"
#include "shell/control_socket.h"
#include "shell/fleet_command.h"
#include "shell/headless.h"
#include "shell/main_window.h"
#include "shell/quit_on_signals.h"
#include "shell/start_options.h"
#include "shell/start_paths.h"
#include "shell/startup_dialogs.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>

using namespace quillon;

namespace {

void RunMainWindow(QApplication& app, Application& application, const StartOptions& options)
{
    DesktopStartupDialogs dialogs(application.Title());
    MainWindow window(dialogs, SystemAddressSource(), application, options);
    window.StartUp();
    window.show();
    QuitOnSignals signalsClose([&window] { window.close(); });
    QObject::connect(&window, &MainWindow::Closed, &app, &QCoreApplication::quit);
    app.exec();
}

// Qt would abort without a display to connect to; say so plainly instead.
bool DisplayAvailable()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    const bool x11 = platform.isEmpty() || platform.startsWith("xcb");
    const bool wayland = platform.isEmpty() || platform.startsWith("wayland");
    if (!x11 && !wayland)
        return true;
    return (x11 && !qEnvironmentVariableIsEmpty("DISPLAY"))
        || (wayland && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"));
}

}  // namespace

int main(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const StartRequest request = ParseCommandLine(arguments);
    if (request.then == StartRequest::Then::ExitSuccess) {
        std::fputs(qUtf8Printable(request.text), stdout);
        return 0;
    }
    if (request.then == StartRequest::Then::ExitUsage) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(request.text));
        return 2;
    }
    const auto config = request.given.find(QStringLiteral("config"));
    const BuiltOptions built = BuildOptions(
        config == request.given.end() ? SettingsFileValues {} : ReadSettingsFile(config->second.back()), request.given);
    if (!built.error.isEmpty()) {
        std::fprintf(stderr, "Quillon: %s\n", qUtf8Printable(built.error));
        return 2;
    }
    if (!built.options.status.isEmpty()) {
        const StatusQuery query = AskStatus(built.options.status, built.options.json);
        std::fputs(query.output.constData(), query.exitCode == 0 ? stdout : stderr);
        return query.exitCode;
    }
    if (!built.options.fleet.isEmpty())
        return RunFleet(argc, argv, built.options);
    if (built.options.attach.isEmpty()) {
        if (const QString problem = StartPathProblem(built.options); !problem.isEmpty()) {
            std::fprintf(stderr, "Quillon: %s\n", qUtf8Printable(problem));
            return 2;
        }
    }
    if (built.options.headless)
        return RunHeadless(argc, argv, built.options);
    if (!DisplayAvailable()) {
        std::fprintf(stderr,
                     "Quillon: there is no display to show its window on (DISPLAY is not set); "
                     "start it with --headless to run without one.\n");
        return 1;
    }
    if (!built.options.attach.isEmpty())
        return RunAttached(argc, argv, built.options.attach);

    QApplication app(argc, argv);
    StartOptions options = built.options;
    if (const QString problem = LoadTls(options); !problem.isEmpty()) {
        std::fprintf(stderr, "Quillon: %s\n", qUtf8Printable(problem));
        return 2;
    }
    Application application(QCoreApplication::applicationFilePath());
    QString failure;
    try {
        RunMainWindow(app, application, options);
        return 0;
    } catch (const Exception& escaped) {
        failure = escaped.Message();
    } catch (...) {
    }
    QMessageBox::critical(nullptr, application.Title(), ErrorBoxText(failure));
    return 0;
}

/*
 * Turns the command line and an optional settings file into options, then hands over to the one
 * mode they select. Help and mistakes end the program before any mode starts: 2 stands for a bad
 * command line, bad options or a refused plan, and 1 for a missing display. The window mode is run
 * here: RunWindow plans the start and catches what escapes, while RunMainWindow ties signals,
 * start and event loop together. The other modes get argc and argv and run elsewhere, or just
 * print an answer.
 */
#include "desktop/application.h"
#include "platform/failures.h"
#include "platform/quit_on_signals.h"
#include "shell/clients/attached_monitor.h"
#include "shell/clients/browse_command.h"
#include "shell/clients/fleet_command.h"
#include "shell/clients/hash_password.h"
#include "shell/clients/status_query.h"
#include "shell/headless/headless.h"
#include "shell/start/start_options.h"
#include "shell/start/start_plan.h"
#include "shell/virtual/virtual_port_run.h"
#include "shell/window/main_window.h"
#include "shell/window/startup_dialogs.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>

using namespace quillon;

namespace {

void RunMainWindow(QApplication& app, Application& application, StartPlan plan)
{
    DesktopStartupDialogs dialogs(application.Title());
    MainWindow window(dialogs, SystemAddressSource(), application, std::move(plan));
    // A stop asked for while the start's dialogs are up ends every loop
    // they run (and any they would run after), and the program with 0 as
    // closing the window does; once the window shows, it is closed.
    bool stopped = false;
    // Declared after the window its callbacks refer to, so it is destroyed before the window is.
    QuitOnSignals signalsClose(
        [&] {
            if (window.isVisible()) {
                window.close();
                return;
            }
            // exit() ends only loops already running; app.exec() below would start a new one, so
            // the flag is needed to return before it.
            stopped = true;
            QCoreApplication::exit(0);
        },
        [&window] {
            for (const QString& line : window.ReadFilesAgain())
                std::fprintf(stderr, "Quillon: %s\n", qUtf8Printable(line));
        });
    window.StartUp();
    if (stopped)
        return;
    window.show();
    QObject::connect(&window, &MainWindow::Closed, &app, &QCoreApplication::quit);
    app.exec();
}

// Qt would abort without a display to connect to; say so plainly instead.
bool DisplayAvailable()
{
    // An unset platform leaves the choice to Qt, so either kind of display will do. With "xcb"
    // only DISPLAY counts, even if WAYLAND_DISPLAY is set; a platform such as "offscreen" needs
    // neither.
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    const bool x11 = platform.isEmpty() || platform.startsWith("xcb");
    const bool wayland = platform.isEmpty() || platform.startsWith("wayland");
    if (!x11 && !wayland)
        return true;
    return (x11 && !qEnvironmentVariableIsEmpty("DISPLAY"))
        || (wayland && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"));
}

int RunWindow(int& argc, char** argv, StartOptions options)
{
    // Qt keeps the reference to argc for as long as the application lives, so it is passed on by
    // reference from main. The application must also outlive the error box below.
    QApplication app(argc, argv);
    PlannedStart planned = PlanStart(std::move(options));
    if (!planned.error.isEmpty()) {
        std::fprintf(stderr, "Quillon: %s\n", qUtf8Printable(planned.error));
        return 2;
    }
    Application application(QCoreApplication::applicationFilePath());
    QString failure;
    // By the time a handler runs, the window and the instance it held are gone. An exception of
    // another type leaves `failure` empty, and the box is then made without a message.
    try {
        RunMainWindow(app, application, std::move(planned.plan));
        return 0;
    } catch (const Exception& escaped) {
        failure = escaped.Message();
    } catch (...) {
    }
    QMessageBox::critical(nullptr, application.Title(), ErrorBoxText(failure));
    return 0;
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
    // When the option is given more than once, the last one counts: after "--config a --config b"
    // only b is read. Without it, the file's values are empty.
    const auto config = request.given.find(QStringLiteral("config"));
    BuiltOptions built = BuildOptions(
        config == request.given.end() ? SettingsFileValues {} : ReadSettingsFile(config->second.back()), request.given);
    if (!built.error.isEmpty()) {
        std::fprintf(stderr, "Quillon: %s\n", qUtf8Printable(built.error));
        return 2;
    }
    StartOptions& options = built.options;
    // Attaching opens a window too. The check comes before any QApplication is made, since Qt
    // would end the program itself.
    const bool windowed = options.mode == Mode::Window || options.mode == Mode::Attach;
    if (windowed && !DisplayAvailable()) {
        std::fprintf(stderr,
                     "Quillon: there is no display to show its window on (DISPLAY is not set); "
                     "start it with --headless to run without one.\n");
        return 1;
    }
    switch (options.mode) {
    case Mode::Status: {
        const StatusQuery query = AskStatus(options.status, options.json);
        // Only a successful answer goes to standard output, so a script reading it does not take
        // an error for a status.
        std::fputs(query.output.constData(), query.exitCode == 0 ? stdout : stderr);
        return query.exitCode;
    }
    case Mode::Fleet: return RunFleet(argc, argv, options);
    case Mode::Browse: return RunBrowse(argc, argv, options);
    case Mode::HashPassword: return RunHashPassword();
    case Mode::Attach: return RunAttached(argc, argv, options.attach);
    case Mode::Headless: return RunHeadless(argc, argv, std::move(options));
    case Mode::VirtualPort: return RunVirtualPort(argc, argv, std::move(options));
    case Mode::Window: return RunWindow(argc, argv, std::move(options));
    }
    // Reached only if the mode matches none of the cases above.
    return 2;
}

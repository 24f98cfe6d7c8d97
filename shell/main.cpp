#include "forwarding/failures.h"
#include "platform/application.h"
#include "shell/quit_on_signals.h"
#include "shell/startup_dialogs.h"
#include "shell/unit1.h"

#include <QApplication>
#include <QMessageBox>

using namespace quillon;

namespace {

void RunMainWindow(QApplication& app, TApplication& application)
{
    DesktopStartupDialogs dialogs(application.Title());
    TForm1 window(dialogs, SystemAddressSource(), application);
    Form1 = &window;
    window.FormCreate();
    window.show();
    QuitOnSignals signalsClose(window);
    QObject::connect(&window, &TForm1::Closed, &app, &QCoreApplication::quit);
    app.exec();
    Form1 = nullptr;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    TApplication application(QCoreApplication::applicationFilePath());
    QString failure;
    try {
        RunMainWindow(app, application);
        return 0;
    } catch (const Exception& escaped) {
        failure = escaped.Message();
    } catch (...) {
    }
    QMessageBox::critical(nullptr, application.Title(), ErrorBoxText(failure));
    return 0;
}

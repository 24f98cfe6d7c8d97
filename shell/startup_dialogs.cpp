/*
 * Forwards the start-up dialogs to the platform's free functions, adding the stored title to
 * messages.
 */
#include "shell/startup_dialogs.h"

#include "platform/com_setup_dialog.h"
#include "platform/message_dialog.h"

#include <utility>

namespace quillon {

DesktopStartupDialogs::DesktopStartupDialogs(QString applicationTitle) : title_(std::move(applicationTitle)) {}

void DesktopStartupDialogs::ShowSetupDialog(TComPortSettings& settings)
{
    // The namespace is needed: the bare name would find this method and call itself without end.
    quillon::ShowSetupDialog(settings);
}

void DesktopStartupDialogs::ShowMessage(const QString& text)
{
    quillon::ShowMessage(title_, text);
}

}  // namespace quillon

/*
 * Passes the start-up dialogs on to the desktop's free functions, adding the stored title to
 * messages.
 */
#include "shell/window/startup_dialogs.h"

#include "desktop/message_dialog.h"
#include "desktop/setup_dialog.h"

#include <utility>

namespace quillon {

DesktopStartupDialogs::DesktopStartupDialogs(QString applicationTitle) : title_(std::move(applicationTitle))
{
}

bool DesktopStartupDialogs::ShowSetupDialog(LineSettings& settings)
{
    // Without the qualifier this would find the member itself and recurse.
    return quillon::ShowSetupDialog(settings);
}

void DesktopStartupDialogs::ShowMessage(const QString& text, const QString& detail)
{
    quillon::ShowMessage(title_, text, detail);
}

}  // namespace quillon

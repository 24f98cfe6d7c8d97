/*
 * Derives the application's title from its executable's name and passes failures, punctuated, to
 * the error box queue.
 */
#include "desktop/application.h"

#include <QFileInfo>

namespace quillon {

QString ApplicationTitle(const QString& executablePath)
{
    const QString name = QFileInfo(executablePath).fileName().section(u'.', 0, 0);
    // "TOOL.v2.exe" is cut to "TOOL" and becomes "Tool".
    return name.left(1) + name.mid(1).toLower();
}

QString ErrorBoxText(const QString& message)
{
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + u'.';
    return message;
}

// title_ is declared before errorBoxes_, so it is ready to serve as the caption.
Application::Application(const QString& executablePath) : title_(ApplicationTitle(executablePath)), errorBoxes_(title_)
{
}

void Application::ShowFailure(const QString& message)
{
    errorBoxes_.Show(ErrorBoxText(message));
}

}  // namespace quillon

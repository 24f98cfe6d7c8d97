/*
 * Builds a message box on the stack and runs it modally, returning once the user closes it.
 */
#include "desktop/message_dialog.h"

#include "desktop/framework_font.h"
#include "desktop/screen_centre.h"

#include <QMessageBox>
#include <QPushButton>

namespace quillon {

void ShowMessage(const QString& caption, const QString& text, const QString& detail)
{
    QMessageBox box(QMessageBox::NoIcon, caption, text);
    box.setInformativeText(detail);
    box.setFont(FrameworkFont());
    QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    // One button is both default and escape, so Enter and Escape close the box alike.
    box.setEscapeButton(ok);
    CentreOnScreen(box);
    box.exec();
}

}  // namespace quillon

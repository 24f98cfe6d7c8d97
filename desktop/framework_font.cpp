/*
 * Looks the family up among the installed fonts at each call and falls back to a sans-serif.
 */
#include "desktop/framework_font.h"

#include <QFontDatabase>
#include <QStringList>

namespace quillon {

QFont FrameworkFont()
{
    const QString family = QStringLiteral("MS Sans Serif");
    QFont font;
    if (QFontDatabase::families().contains(family)) {
        font.setFamily(family);
    } else {
        font.setFamily(QStringLiteral("Sans Serif"));
        // Guides Qt's choice if no family has that name.
        font.setStyleHint(QFont::SansSerif);
    }
    font.setPointSize(8);
    return font;
}

}  // namespace quillon

/*
 * Builds the escaped copy one UTF-16 unit at a time; a tab comes out as \x09, and a backslash in
 * the text stays as it is.
 */
#include "shell/start/one_line.h"

namespace quillon {

QString OneLine(const QString& text)
{
    QString shown;
    for (const QChar c : text) {
        if (c == u'\n')
            shown += QStringLiteral("\\n");
        else if (c == u'\r')
            shown += QStringLiteral("\\r");
        else if (c.category() == QChar::Other_Control)
            shown += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QChar(u'0'));
        else
            shown += c;
    }
    return shown;
}

}  // namespace quillon

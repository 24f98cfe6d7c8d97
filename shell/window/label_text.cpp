/*
 * Decodes bytes for a label, as Latin-1 where Qt offers no Windows-1251 decoder.
 */
#include "shell/window/label_text.h"

#include <QStringDecoder>

namespace quillon {

QString LabelText(const QByteArray& bytes)
{
    static QStringDecoder windows1251("windows-1251", QStringConverter::Flag::Stateless);
    QString text = windows1251.isValid() ? windows1251.decode(bytes) : QString::fromLatin1(bytes);
    // The pair goes first, or it would become two line breaks.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    text.replace(QChar(u'\0'), QChar(0x2400));
    return text;
}

}  // namespace quillon

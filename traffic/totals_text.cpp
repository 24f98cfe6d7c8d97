/*
 * Turns the totals into text or JSON by walking one shared table of fields, so a field added there
 * appears in both.
 */
#include "traffic/totals_text.h"

#include <QStringList>

namespace quillon {

QString TotalsText(const BridgeTotals& totals, const QString& separator, bool capitalised)
{
    QStringList parts;
    for (const BridgeTotals::Field& field : BridgeTotals::Fields()) {
        // Only the text drops such fields at zero; the JSON keeps every key.
        if (field.quietAtZero && totals.*field.count == 0)
            continue;
        QString words = QString::fromLatin1(field.words);
        if (capitalised)
            words[0] = words[0].toUpper();
        parts.append(QStringLiteral("%1 %2").arg(words).arg(totals.*field.count));
    }
    return parts.join(separator);
}

QJsonObject TotalsJson(const BridgeTotals& totals)
{
    QJsonObject object;
    for (const BridgeTotals::Field& field : BridgeTotals::Fields())
        object.insert(QLatin1StringView(field.key), totals.*field.count);
    return object;
}

QString Counted(qint64 count, const char* one, const char* many)
{
    // Only 1 takes the singular: 0 gives "0 answers".
    return QStringLiteral("%1 %2").arg(count).arg(QLatin1StringView(count == 1 ? one : many));
}

}  // namespace quillon

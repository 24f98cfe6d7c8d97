#include "shell/start/nearest_name.h"

#include <QRegularExpression>

#include <algorithm>
#include <vector>

namespace quillon {

namespace {

// Edits that turn one name into the other.
qsizetype Distance(const QString& a, const QString& b)
{
    std::vector<qsizetype> row(std::size_t(b.size()) + 1);
    for (qsizetype j = 0; j <= b.size(); ++j)
        row[std::size_t(j)] = j;
    for (qsizetype i = 1; i <= a.size(); ++i) {
        qsizetype diagonal = row[0];
        row[0] = i;
        for (qsizetype j = 1; j <= b.size(); ++j) {
            const qsizetype above = row[std::size_t(j)];
            row[std::size_t(j)] =
                std::min({above + 1, row[std::size_t(j - 1)] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row.back();
}

}  // namespace

// A name that only one known name starts with is that one ("prot" for
// "protocol"); otherwise the one a few edits away, if any.
QString Nearest(const QString& key, const QStringList& known)
{
    const QStringList starting = key.size() >= 3
        ? known.filter(QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(key)))
        : QStringList();
    if (starting.size() == 1)
        return starting.front();
    QString nearest;
    qsizetype best = std::max<qsizetype>(2, key.size() / 3) + 1;
    for (const QString& name : known) {
        if (const qsizetype distance = Distance(key, name); distance < best) {
            best = distance;
            nearest = name;
        }
    }
    return nearest;
}

}  // namespace quillon

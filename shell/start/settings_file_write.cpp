#include "shell/start/settings_file_write.h"

#include "platform/path_check.h"

#include <QFile>
#include <QSaveFile>
#include <QStringList>

#include <algorithm>

namespace quillon {

namespace {

// As the reader takes it back: quoted where the INI format would read the
// value otherwise (a list at a comma, a comment at a semicolon, spaces
// trimmed).
QString Written(const QString& value)
{
    static const QString kSpecial = QStringLiteral(",;\"\\=#'");
    const bool plain = std::none_of(value.begin(), value.end(), [](QChar c) { return kSpecial.contains(c); })
        && value.trimmed() == value;
    if (plain)
        return value;
    QString quoted = value;
    quoted.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
    return u'"' + quoted + u'"';
}

// The name a line sets; empty for a comment, a blank line or a section's
// own line.
QString NameSet(const QString& line)
{
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(u';') || trimmed.startsWith(u'#') || trimmed.startsWith(u'['))
        return {};
    const qsizetype equals = trimmed.indexOf(u'=');
    return equals <= 0 ? QString() : trimmed.left(equals).trimmed();
}

}  // namespace

QString WriteSettingsFile(const QString& path, const std::vector<std::pair<QString, QString>>& values)
{
    if (const QString problem = PathProblem(path, PathUse::Replaced); !problem.isEmpty())
        return problem;
    QString text;
    if (QFile existing(path); existing.exists()) {
        if (!existing.open(QIODevice::ReadOnly))
            return QStringLiteral("%1 could not be read (%2)").arg(path, existing.errorString());
        text = QString::fromUtf8(existing.readAll());
    }
    QStringList lines = text.split(u'\n');
    const bool endedLine = text.isEmpty() || text.endsWith(u'\n');
    if (endedLine)
        lines.removeLast();

    // The file was read before it is written, and a section other than the
    // general one would have been refused: every line is a general one.
    std::vector<bool> placed(values.size(), false);
    for (QString& line : lines) {
        const QString name = NameSet(line);
        for (std::size_t v = 0; v < values.size(); ++v) {
            if (!name.isEmpty() && name.compare(values[v].first, Qt::CaseInsensitive) == 0) {
                line = line.left(line.indexOf(name)) + name + u'=' + Written(values[v].second);
                placed[v] = true;
            }
        }
    }
    for (std::size_t v = 0; v < values.size(); ++v) {
        if (!placed[v])
            lines.append(values[v].first + u'=' + Written(values[v].second));
    }

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("%1 could not be written (%2)").arg(path, file.errorString());
    file.write((lines.join(u'\n') + u'\n').toUtf8());
    if (!file.commit())
        return QStringLiteral("%1 could not be written (%2)").arg(path, file.errorString());
    return {};
}

}  // namespace quillon

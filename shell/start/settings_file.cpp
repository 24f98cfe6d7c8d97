#include "shell/start/settings_file.h"

#include "platform/path_check.h"
#include "shell/start/one_line.h"

#include <QFile>
#include <QSettings>
#include <QStringDecoder>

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

QString Nearest(const QString& key, const QStringList& known)
{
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

QString KeyOf(const QString& line)
{
    return line.left(line.indexOf(u'=')).trimmed();
}

// The INI format's own reader takes almost anything; each line is looked at
// first, so that bytes that are no settings file are called what they are.
QString TextProblem(const QString& path, const QByteArray& bytes, QStringList& lines)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8(bytes);
    if (utf8.hasError() || bytes.contains('\0'))
        return QStringLiteral("the settings file %1 is not text; give a file of name=value lines").arg(path);
    lines = text.split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        const bool setting = line.contains(u'=') && !KeyOf(line).isEmpty();
        const bool section = line.startsWith(u'[') && line.endsWith(u']');
        if (!line.isEmpty() && !line.startsWith(u';') && !line.startsWith(u'#') && !setting && !section) {
            return QStringLiteral("the settings file %1, line %2: \"%3\" is not a setting; write name=value")
                .arg(path)
                .arg(i + 1)
                .arg(OneLine(line.left(40)));
        }
    }
    return {};
}

qsizetype LineOf(const QString& key, const QStringList& lines)
{
    const QString name = key.section(u'/', -1);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].contains(u'=') && KeyOf(lines[i]).compare(name, Qt::CaseInsensitive) == 0)
            return i + 1;
    }
    return 0;
}

}  // namespace

SettingsFileValues ReadSettingsFile(const QString& path, const QStringList& known)
{
    SettingsFileValues read;
    if (const QString problem = PathProblem(path, PathUse::Read); !problem.isEmpty()) {
        read.error = QStringLiteral("--config: ") + problem;
        return read;
    }
    QFile file(path);
    if (!file.exists())
        return read;
    if (!file.open(QIODevice::ReadOnly)) {
        read.error = QStringLiteral("--config: %1 cannot be read (%2)").arg(path, file.errorString());
        return read;
    }
    QStringList lines;
    if (const QString problem = TextProblem(path, file.readAll(), lines); !problem.isEmpty()) {
        read.error = problem;
        return read;
    }
    const QSettings settings(path, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError) {
        read.error =
            QStringLiteral("the settings file %1 is not in the INI format; give a file of name=value lines").arg(path);
        return read;
    }
    for (const QString& key : settings.allKeys()) {
        if (known.contains(key)) {
            const QVariant value = settings.value(key);
            read.values[key] =
                value.typeId() == QMetaType::QStringList ? value.toStringList() : QStringList {value.toString()};
            continue;
        }
        const QString nearest = Nearest(key, known);
        read.values.clear();
        const qsizetype line = LineOf(key, lines);
        read.error = QStringLiteral("the settings file %1%2: \"%3\" is not a setting Quillon knows%4")
                         .arg(path, line > 0 ? QStringLiteral(", line %1").arg(line) : QString(), OneLine(key),
                              nearest.isEmpty() ? QString() : QStringLiteral("; did you mean \"%1\"?").arg(nearest));
        return read;
    }
    return read;
}

}  // namespace quillon

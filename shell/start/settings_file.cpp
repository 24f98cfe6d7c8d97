/*
 * Reads a settings file in two passes over the same path: the bytes are first checked line by line
 * as text, then QSettings parses the file and its keys are held against the known names. The lines
 * of the first pass are kept for the second, because QSettings does not tell where a key stood.
 * The first problem found ends the read with `error` set, so a caller must look at `error` before
 * it uses the values.
 */
#include "shell/start/settings_file.h"

#include "platform/path_check.h"
#include "shell/start/nearest_name.h"
#include "shell/start/one_line.h"

#include <QFile>
#include <QSettings>
#include <QStringDecoder>

namespace quillon {

namespace {

// Without an equals sign indexOf gives -1 and left(-1) is the whole line, so callers test for the
// sign first.
QString KeyOf(const QString& line)
{
    return line.left(line.indexOf(u'=')).trimmed();
}

// The INI format's own reader takes almost anything; each line is looked at
// first, so that bytes that are no settings file are called what they are.
QString TextProblem(const QString& path, const QByteArray& bytes, QStringList& lines)
{
    // Stateless makes a character cut off at the end of the bytes an error; otherwise the decoder
    // would hold it back for a next call. The conversion to QString does the decoding, so hasError
    // has its answer only after it.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8(bytes);
    // A zero byte is valid UTF-8 and passes the decoder, hence the search of its own.
    if (utf8.hasError() || bytes.contains('\0'))
        return QStringLiteral("the settings file %1 is not text; give a file of name=value lines").arg(path);
    lines = text.split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Trimming also takes off the carriage return that a CRLF file leaves after the split at
        // the line feed.
        const QString line = lines[i].trimmed();
        // A line such as "=5" names nothing and is refused with the rest.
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

// Gives the line number counted from 1, or 0 when no line sets the key. QSettings puts the section
// before the name, as in "a/b", while the line itself holds just "b", so the last part is
// compared. With duplicates the first line is the one told.
qsizetype LineOf(const QString& key, const QStringList& lines)
{
    const QString name = key.section(u'/', -1);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].contains(u'=') && KeyOf(lines[i]).compare(name, Qt::CaseInsensitive) == 0)
            return i + 1;
    }
    return 0;
}

// The format's reader takes double quotes; single quotes, as a shell has
// them, are taken the same way: the value between them is one value,
// commas and all.
QStringList Unquoted(const QStringList& values)
{
    // QSettings has already split the value at its commas: 'a, b' arrives as "'a" and "b'", is
    // joined to "'a, b'" and leaves as the one value "a, b". The size test keeps a lone quote,
    // which both starts and ends the text, as it is.
    const QString joined = values.join(QStringLiteral(", "));
    if (joined.size() >= 2 && joined.startsWith(u'\'') && joined.endsWith(u'\''))
        return {joined.mid(1, joined.size() - 2)};
    return values;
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
    // A missing file leaves `error` empty as well as the values; telling it from an empty file is
    // up to the caller.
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
    read.path = path;
    for (const QString& key : settings.allKeys()) {
        if (known.contains(key)) {
            const QVariant value = settings.value(key);
            // QSettings hands out a list where the value had unquoted commas and a single string
            // elsewhere; both become a list here.
            read.values[key] = Unquoted(value.typeId() == QMetaType::QStringList ? value.toStringList()
                                                                                 : QStringList {value.toString()});
            read.lines[key] = LineOf(key, lines);
            continue;
        }
        const QString nearest = Nearest(key, known);
        // Known keys read before this one are dropped, so an error does not come with half of the
        // settings.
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

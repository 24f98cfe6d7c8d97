#include "shell/start/start_paths.h"

#include "platform/path_check.h"
#include "traffic/batch_file.h"
#include "traffic/own_records.h"

#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>

namespace quillon {

namespace {

struct RecordKind {
    const char* option;
    const char* what;
    bool (*isOwn)(QByteArrayView start);
    // What the program would do to the file at the path itself.
    const char* done;
};

constexpr RecordKind kLog {"--log", "a traffic log", &IsOwnTrafficLog, "write into it"};
constexpr RecordKind kCapture {"--capture", "a capture", &IsOwnCapture, "move it aside and replace it"};

// A regular file already at the path, or at one of its old copies, must be
// a record of this program's own: checking whose file it is does not do,
// as running as root every system file is one's own.
QString ContentProblem(const QString& path, const RecordKind& kind)
{
    for (int i = 0; i < BatchFile::kDefaultFiles; ++i) {
        const QString at = i == 0 ? path : path + u'.' + QString::number(i);
        const QFileInfo info(at);
        if (info.isSymLink() || !info.isFile() || info.size() == 0)
            continue;
        QFile file(at);
        if (!file.open(QIODevice::ReadOnly))
            continue;  // what cannot be read is told by the checks of the path
        if (kind.isOwn(file.read(kOwnRecordProbeBytes)))
            continue;
        return QStringLiteral("%1: %2 holds something other than %3 Quillon wrote, and Quillon would %4; give "
                              "the path of a new file, or of %3 of its own")
            .arg(QString::fromLatin1(kind.option), at, QString::fromLatin1(kind.what),
                 QString::fromLatin1(i == 0 ? kind.done : "move or remove it when rotating"));
    }
    return {};
}

}  // namespace

QString StartPathProblem(const StartOptions& options)
{
    const std::pair<const RecordKind&, QString> records[] = {{kLog, options.recordings.log},
                                                             {kCapture, options.recordings.capture}};
    for (const auto& [kind, path] : records) {
        if (path.isEmpty())
            continue;
        if (const QString problem = PathProblem(path, PathUse::Record, BatchFile::kDefaultFiles); !problem.isEmpty())
            return QString::fromLatin1(kind.option) + QStringLiteral(": ") + problem;
        if (const QString problem = ContentProblem(path, kind); !problem.isEmpty())
            return problem;
    }
    return options.control.isEmpty() ? QString() : ControlPathProblem(options.control);
}

QString ControlPathProblem(const QString& path)
{
    if (const QString problem = PathProblem(path, PathUse::Socket); !problem.isEmpty())
        return QStringLiteral("--control: ") + problem;
    QLocalSocket probe;
    probe.connectToServer(path);
    if (probe.waitForConnected(500))
        return QStringLiteral("--control: another program already answers at %1; give this one another path").arg(path);
    return {};
}

}  // namespace quillon

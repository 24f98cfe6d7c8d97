#include "shell/start/start_paths.h"

#include "platform/path_check.h"
#include "traffic/batch_file.h"

#include <QLocalSocket>

namespace quillon {

QString StartPathProblem(const StartOptions& options)
{
    const std::pair<QString, QString> records[] = {{QStringLiteral("--log"), options.recordings.log},
                                                   {QStringLiteral("--capture"), options.recordings.capture}};
    for (const auto& [option, path] : records) {
        if (path.isEmpty())
            continue;
        if (const QString problem = PathProblem(path, PathUse::Record, BatchFile::kDefaultFiles); !problem.isEmpty())
            return option + QStringLiteral(": ") + problem;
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

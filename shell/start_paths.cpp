/*
 * Checks the record paths first and the control socket last, returning the first problem found. An
 * empty path means the option was not given and is skipped.
 */
#include "shell/start_paths.h"

#include "platform/path_check.h"
#include "shell/control_socket.h"
#include "traffic/batch_file.h"

namespace quillon {

QString StartPathProblem(const StartOptions& options)
{
    const std::pair<QString, QString> records[] = {{QStringLiteral("--log"), options.log},
                                                   {QStringLiteral("--capture"), options.capture}};
    for (const auto& [option, path] : records) {
        if (path.isEmpty())
            continue;
        // The number of files goes along because a record is kept as several files, not just the
        // one named.
        if (const QString problem = PathProblem(path, PathUse::Record, BatchFile::kDefaultFiles); !problem.isEmpty())
            return option + QStringLiteral(": ") + problem;
    }
    return options.control.isEmpty() ? QString() : ControlPathProblem(options.control);
}

}  // namespace quillon

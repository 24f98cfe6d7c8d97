#pragma once

#include <QString>

#include <utility>
#include <vector>

namespace quillon {

// Sets `values` (name, value) in the settings file at `path`, changing
// only their lines: a name the file has keeps its place, and every other
// line (comments, blank lines, other settings, their order) stays as the
// user wrote it; a name it lacks goes at its end. The file is replaced at
// once, so that a crash never leaves half of it. Empty, or what went
// wrong in words that name the file.
QString WriteSettingsFile(const QString& path, const std::vector<std::pair<QString, QString>>& values);

}  // namespace quillon

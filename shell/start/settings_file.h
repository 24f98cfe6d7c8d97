#pragma once

#include <QString>
#include <QStringList>

#include <map>

namespace quillon {

// The options by their long names, each with its values as given.
using OptionValues = std::map<QString, QStringList>;

// What a settings file holds, or why it cannot be used: one line naming
// the file, the line and the key where there is one.
struct SettingsFileValues {
    OptionValues values;
    QString error;
    // Where each value stands, for a value that turns out wrong.
    QString path;
    std::map<QString, qsizetype> lines;
};

// Reads the settings file at `path`, whose keys are the options' long names
// in `known`. Nothing when the file does not exist yet. A file that is not
// a text file of settings, and a key that is not one of `known` (with the
// nearest known one where one is close), are errors: a misspelt setting
// must never leave an operator believing it took effect.
SettingsFileValues ReadSettingsFile(const QString& path, const QStringList& known);

}  // namespace quillon

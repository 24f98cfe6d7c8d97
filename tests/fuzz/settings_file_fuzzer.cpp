// Settings files of any content: each is either used, every key in it one
// the program knows and every value taken or refused in one line, or
// refused as a whole in one line that names the file. Nothing in a file
// brings the program down.
#include "shell/start/start_options.h"
#include "tests/fuzz/fuzz_require.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {

using quillon::fuzz::Require;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("quillon.conf"));
    {
        QFile file(path);
        Require(file.open(QIODevice::WriteOnly | QIODevice::Truncate), "the file can be written");
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    const quillon::SettingsFileValues read = quillon::ReadSettingsFile(path);
    if (!read.error.isEmpty()) {
        Require(!read.error.contains(u'\n'), "a refused file is told in one line");
        Require(read.error.contains(path), "a refused file is named");
        Require(read.values.empty(), "a refused file gives nothing");
        return 0;
    }
    for (const auto& [key, values] : read.values) {
        bool known = false;
        for (const quillon::OptionRow& row : quillon::OptionTable())
            known = known || (row.name == key && row.inSettingsFile);
        Require(known, "every key used is a setting the program knows");
    }
    const quillon::BuiltOptions built = quillon::BuildOptions(read, {});
    Require(!built.error.contains(u'\n'), "a wrong value is told in one line");
    return 0;
}

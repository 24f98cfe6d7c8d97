#include "shell/start/start_options.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <optional>

namespace quillon::test {
namespace {

QString Collapsed(QString text)
{
    return text.replace(QRegularExpression(QStringLiteral("\\s+")), QStringLiteral(" ")).trimmed();
}

// Each option's entry in --help, its wrapped lines joined: "--baud <N> Bits
// per second. Default: 9600."
std::map<QString, QString> HelpEntries(const QString& help)
{
    std::map<QString, QString> entries;
    QString* current = nullptr;
    for (const QString& line : help.split(u'\n')) {
        const QRegularExpressionMatch option =
            QRegularExpression(QStringLiteral("^  (?:-\\w, )?--([\\w-]+)")).match(line);
        if (option.hasMatch())
            current = &entries[option.captured(1)];
        if (current && line.startsWith(QStringLiteral("  ")))
            *current = Collapsed(*current + u' ' + line);
    }
    return entries;
}

// A roff line as a reader sees it: the font macros' words run together or
// apart as they print, escapes resolved.
QString Printed(QString line)
{
    line.replace(QStringLiteral("\\-"), QStringLiteral("-")).remove(QRegularExpression(QStringLiteral("\\\\f[RBIP]")));
    const QRegularExpressionMatch macro =
        QRegularExpression(QStringLiteral("^\\.(B|I|BR|RB|BI|IB|IR|RI)\\s+(.*)$")).match(line);
    if (!macro.hasMatch())
        return line.startsWith(u'.') ? QString() : line;
    QStringList words;
    for (const QRegularExpressionMatch& word :
         QRegularExpression(QStringLiteral("\"([^\"]*)\"|(\\S+)")).globalMatch(macro.captured(2))) {
        words << (word.capturedLength(1) ? word.captured(1) : word.captured(2));
    }
    return macro.captured(1).size() == 1 ? words.join(u' ') : words.join(QString());
}

// Each option's paragraph in the manual's OPTIONS section, as printed.
std::map<QString, QString> ManualEntries(const QString& manual)
{
    std::map<QString, QString> entries;
    QString* current = nullptr;
    bool tag = false;
    for (const QString& line : manual.split(u'\n')) {
        if (line.startsWith(QStringLiteral(".SH")) || line.startsWith(QStringLiteral(".TP"))) {
            current = nullptr;
            tag = line.startsWith(QStringLiteral(".TP"));
            continue;
        }
        const QString printed = Printed(line);
        if (tag) {
            const QRegularExpressionMatch option = QRegularExpression(QStringLiteral("--([\\w-]+)")).match(printed);
            current = option.hasMatch() ? &entries[option.captured(1)] : nullptr;
            tag = false;
        }
        if (current)
            *current = Collapsed(*current + u' ' + printed);
    }
    return entries;
}

// The table is what users read: every option in --help and in the manual
// page, with its value and its default.
TEST(OptionTable, HelpAndTheManualPageShowEveryOptionWithItsDefault)
{
    const StartRequest request = ParseCommandLine({QStringLiteral("/usr/bin/Quillon"), QStringLiteral("--help")});
    ASSERT_EQ(request.then, StartRequest::Then::ExitSuccess);
    EXPECT_TRUE(request.text.startsWith(QStringLiteral("Usage: Quillon [options]\n"))) << request.text.toStdString();
    const std::map<QString, QString> help = HelpEntries(request.text);

    QFile manualFile(QStringLiteral(QUILLON_MANUAL_PAGE));
    ASSERT_TRUE(manualFile.open(QIODevice::ReadOnly)) << QUILLON_MANUAL_PAGE;
    const QString manual = QString::fromUtf8(manualFile.readAll());
    const std::map<QString, QString> manualEntries = ManualEntries(manual);
    const QString synopsis = manual.section(QStringLiteral(".SH SYNOPSIS"), 1).section(QStringLiteral(".SH "), 0, 0);

    for (const OptionRow& row : OptionTable()) {
        const std::string name = row.name.toStdString();
        const QString used =
            row.valueName.isEmpty() ? "--" + row.name : QStringLiteral("--%1 <%2>").arg(row.name, row.valueName);
        ASSERT_TRUE(help.contains(row.name)) << name << " is missing from --help";
        EXPECT_TRUE(help.at(row.name).startsWith(used)) << help.at(row.name).toStdString();
        ASSERT_TRUE(manualEntries.contains(row.name)) << name << " is missing from the manual page";
        EXPECT_TRUE(synopsis.contains(QStringLiteral("\\-\\-%1").arg(QString(row.name).replace("-", "\\-"))))
            << name << " is missing from the manual's synopsis";
        if (row.defaultText.isEmpty())
            continue;
        const QString stated = QStringLiteral("Default: %1").arg(row.defaultText);
        EXPECT_TRUE(help.at(row.name).contains(stated)) << help.at(row.name).toStdString();
        EXPECT_TRUE(manualEntries.at(row.name).contains(stated, Qt::CaseInsensitive))
            << name << ": " << manualEntries.at(row.name).toStdString();
    }
    EXPECT_EQ(help.size(), OptionTable().size() + 2) << "--help lists an option the table does not hold";
}

// A value no option takes is refused under the option's own name, whatever
// the row's parser says of it: a renamed option cannot report under its
// old one.
TEST(OptionTable, EveryRefusalNamesTheOptionItWasGivenTo)
{
    const QString nonsense = QStringLiteral("\x01nonsense/+#");
    for (const OptionRow& row : OptionTable()) {
        if (row.valueName.isEmpty())
            continue;
        StartOptions options;
        const QString wrong = row.apply(options, {nonsense});
        if (wrong.isEmpty())
            continue;  // a name or a path takes anything
        const BuiltOptions built = BuildOptions({}, {{row.name, {nonsense}}});
        EXPECT_TRUE(built.error.startsWith(QStringLiteral("--%1: ").arg(row.name))) << built.error.toStdString();
        EXPECT_EQ(built.error.count(QStringLiteral("--%1").arg(row.name)), 1) << built.error.toStdString();
    }
}

struct ModeCase {
    const char* name;
    QStringList given;
    std::optional<Mode> mode;  // none: refused
};

TEST(OptionTable, EachStartRunsOneModeAndClientCommandsStandAlone)
{
    const ModeCase cases[] = {
        {"plain", {}, Mode::Window},
        {"headless", {"--headless"}, Mode::Headless},
        {"status", {"--status", "/run/q"}, Mode::Status},
        {"status as JSON", {"--status", "/run/q", "--json"}, Mode::Status},
        {"attach", {"--attach", "/run/q"}, Mode::Attach},
        {"fleet", {"--fleet", "mqtt://127.0.0.1"}, Mode::Fleet},
        {"attach headless", {"--attach", "/run/q", "--headless"}, std::nullopt},
        {"status and fleet", {"--status", "/run/q", "--fleet", "mqtt://127.0.0.1"}, std::nullopt},
        {"JSON alone", {"--json"}, std::nullopt},
        {"lock without a remote port", {"--tcp-port", "7000", "--rfc2217-lock"}, std::nullopt},
        {"headless on a settings file that is not there",
         {"--headless", "--config", "/nonexistent/q.conf"},
         std::nullopt},
        {"the window, which writes it", {"--config", "/nonexistent/q.conf"}, Mode::Window},
    };
    for (const ModeCase& row : cases) {
        StartRequest request = ParseCommandLine(QStringList {QStringLiteral("Quillon")} + row.given);
        ASSERT_EQ(request.then, StartRequest::Then::Run) << row.name;
        const BuiltOptions built = BuildOptions({}, request.given);
        if (!row.mode) {
            EXPECT_FALSE(built.error.isEmpty()) << row.name;
            continue;
        }
        EXPECT_TRUE(built.error.isEmpty()) << row.name << ": " << built.error.toStdString();
        EXPECT_EQ(built.options.mode, *row.mode) << row.name;
    }
}

}  // namespace
}  // namespace quillon::test

/*
 * Checks that a password hash made by HashPassword survives the trip through a users file:
 * WebUserLine writes a line, WebUsers::Parse reads it back, and Check and RoleOf answer from the
 * result. A table of bad files then pins the exact error for each and that no users come back with
 * it.
 */
#include "shell/start/web_users.h"

#include "tests/support/named_row.h"

#include <gtest/gtest.h>

namespace quillon::test {
namespace {

TEST(WebUsers, AHashMadeHereChecksItsPasswordAndNoOther)
{
    const QByteArray hash = HashPassword("correct horse");
    ASSERT_TRUE(hash.startsWith("$y$")) << hash.toStdString();
    EXPECT_NE(HashPassword("correct horse"), hash) << "each hash has a salt of its own";
    // The two-argument arg() fills both places in one pass, so text put in for %1 is not searched
    // for %2.
    const WebUsers::Read read =
        WebUsers::Parse(QStringLiteral("# users\n\n%1\nvic viewer %2\n")
                            .arg(WebUserLine("ada", WebRole::Operator, hash), QString::fromLatin1(HashPassword("x"))));
    ASSERT_TRUE(read.error.isEmpty()) << read.error.toStdString();
    EXPECT_EQ(read.users.Check("ada", "correct horse"), WebRole::Operator);
    // One letter short, so a comparison that stopped at a matching prefix would fail here.
    EXPECT_EQ(read.users.Check("ada", "correct hors"), std::nullopt);
    EXPECT_EQ(read.users.Check("ada", ""), std::nullopt);
    EXPECT_EQ(read.users.Check("vic", "x"), WebRole::Viewer);
    EXPECT_EQ(read.users.Check("vic", "correct horse"), std::nullopt);
    EXPECT_EQ(read.users.Check("nobody", "correct horse"), std::nullopt);
    EXPECT_EQ(read.users.RoleOf("vic"), WebRole::Viewer);
    EXPECT_EQ(read.users.RoleOf("nobody"), std::nullopt);
}

struct BadFile : NamedRow {
    const char* text;
    const char* error;
};

class WebUsersRefuse : public ::testing::TestWithParam<BadFile> {};

TEST_P(WebUsersRefuse, AFileThatCannotBeUsedNamingItsLine)
{
    const WebUsers::Read read = WebUsers::Parse(QString::fromUtf8(GetParam().text));
    EXPECT_EQ(read.error.toStdString(), GetParam().error);
    EXPECT_TRUE(read.users.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WebUsersRefuse,
    ::testing::Values(
        BadFile {{"TwoFields"}, "ada operator",
                 "line 1: not NAME ROLE HASH (Quillon --hash-password makes such a line)"},
        BadFile {{"UnknownRole"}, "# x\nada admin $y$j9T$x$y", "line 2: the role \"admin\" is neither viewer nor operator"},
        BadFile {{"PlainPassword"}, "ada operator hunter2",
                 "line 1: the hash is not one the system's crypt makes (it starts with $)"},
        BadFile {{"NameWithSpaceLikeChars"}, "ad;a viewer $y$j9T$x$y",
                 "line 1: \"ad;a\" is not a name: a name is 1 to 64 letters, digits, '.', '_', '@' or '-'"},
        BadFile {{"Twice"}, "ada viewer $y$j9T$x$y\nada operator $y$j9T$x$y", "line 2: \"ada\" is there already"}),
    kRowName);

}  // namespace
}  // namespace quillon::test

/*
 * Runs a table of console lines through ParseConsoleText or ParseConsoleHex and checks either the
 * bytes or the error. Each row names its case, picks the parser and holds one expected outcome,
 * and kRowName turns the name into the test's name.
 */
#include "tests/support/named_row.h"
#include "traffic/console_input.h"

#include <gtest/gtest.h>

namespace quillon::test {
namespace {

// The name sits in the base class, which is why each row starts with a pair of braces of its own.
struct InputCase : NamedRow {
    bool hex;
    QString line;
    // Left empty in rows that expect an error.
    QByteArray bytes;
    const char* error;  // a part of the message, or nullptr when it parses
};

class ConsoleLineParsing : public ::testing::TestWithParam<InputCase> {};

TEST_P(ConsoleLineParsing, GivesTheBytesOrSaysWhatIsWrong)
{
    const InputCase& row = GetParam();
    const ConsoleInput input = row.hex ? ParseConsoleHex(row.line) : ParseConsoleText(row.line);
    if (row.error) {
        // A line that fails gives no bytes at all, not even those before the fault: "A\" does not
        // yield the A.
        EXPECT_TRUE(input.bytes.isEmpty());
        EXPECT_TRUE(input.error.contains(QString::fromUtf8(row.error))) << input.error.toStdString();
    } else {
        EXPECT_TRUE(input.error.isEmpty()) << input.error.toStdString();
        EXPECT_EQ(input.bytes, row.bytes);
    }
}

// Expected bytes that hold a zero are built with a length, since a plain literal would end at the
// zero: A, CR, LF, tab, backslash, zero and B make 7. Hex digits are tried in both cases up to f,
// with g just beyond as the first wrong one. In hex lines spaces may stand between pairs but not
// inside one: "00ff" gives two bytes, while "4 9" and "494" each leave a digit without its
// partner.
INSTANTIATE_TEST_SUITE_P(
    Lines, ConsoleLineParsing,
    ::testing::Values(
        InputCase {{"PlainText"}, false, QStringLiteral("ID?"), "ID?", nullptr},
        InputCase {{"Escapes"}, false, QStringLiteral(R"(A\r\n\t\\\0B)"), QByteArray("A\r\n\t\\\0B", 7), nullptr},
        InputCase {{"HexEscapes"}, false, QStringLiteral(R"(\x1b\x0D\xfF)"), "\x1b\r\xff", nullptr},
        InputCase {{"CyrillicAsWindows1251"}, false, QStringLiteral("Порт"), "\xcf\xee\xf0\xf2", nullptr},
        InputCase {{"CharacterWithoutAByte"}, false, QStringLiteral("é"), {}, "no Windows-1251 byte"},
        InputCase {{"UnknownEscape"}, false, QStringLiteral(R"(\q)"), {}, "unknown escape \\q"},
        InputCase {{"ShortHexEscape"}, false, QStringLiteral(R"(\x1)"), {}, "two hex digits"},
        InputCase {{"HexEscapeNotHex"}, false, QStringLiteral(R"(\xZZ)"), {}, "two hex digits"},
        InputCase {{"LoneBackslash"}, false, QStringLiteral("A\\"), {}, "lone \\"},
        InputCase {{"EveryHexDigitLowerInEscapes"},
                   false,
                   QStringLiteral(R"(\x01\x23\x45\x67\x89\xab\xcd\xef)"),
                   "\x01\x23\x45\x67\x89\xab\xcd\xef",
                   nullptr},
        InputCase {
            {"EveryHexDigitUpperInEscapes"}, false, QStringLiteral(R"(\xAB\xCD\xEF\xFA)"), "\xab\xcd\xef\xfa", nullptr},
        InputCase {{"HexEscapeBeyondF"}, false, QStringLiteral(R"(\xfg)"), {}, "two hex digits"},
        InputCase {{"HexPairs"}, true, QStringLiteral("49 44 3f 0D"), "ID?\r", nullptr},
        InputCase {{"EveryHexDigitLower"},
                   true,
                   QStringLiteral("01 23 45 67 89 ab cd ef"),
                   "\x01\x23\x45\x67\x89\xab\xcd\xef",
                   nullptr},
        InputCase {{"EveryHexDigitUpper"}, true, QStringLiteral("AB CD EF FA"), "\xab\xcd\xef\xfa", nullptr},
        InputCase {{"HexBeyondF"}, true, QStringLiteral("fg"), {}, "\"g\" is not a hex digit"},
        InputCase {{"HexWithoutSpaces"}, true, QStringLiteral("00ff"), QByteArray("\0\xff", 2), nullptr},
        InputCase {{"HexOddDigits"}, true, QStringLiteral("4 9"), {}, "two hex digits"},
        InputCase {{"HexTrailingHalfByte"}, true, QStringLiteral("494"), {}, "two hex digits"},
        InputCase {{"NotHex"}, true, QStringLiteral("4G"), {}, "\"G\" is not a hex digit"}),
    kRowName);

}  // namespace
}  // namespace quillon::test

/*
 * Turns a typed line into the bytes it stands for, either as text with backslash escapes or as
 * pairs of hex digits. Both parsers go through the line once from the left and stop at the first
 * thing they cannot read, returning its error with no bytes, so half a line is never handed back.
 * An empty line gives neither bytes nor an error.
 */
#include "traffic/console_input.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <optional>

namespace quillon {

namespace {

// Takes ASCII digits only, in either case: 'f' gives 'f' - 'a' + 10 = 15.
std::optional<int> HexDigit(QChar c)
{
    if (c >= u'0' && c <= u'9')
        return c.unicode() - u'0';
    if (c >= u'a' && c <= u'f')
        return c.unicode() - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c.unicode() - u'A' + 10;
    return std::nullopt;
}

ConsoleInput Error(const QString& text)
{
    return {{}, text};
}

// ASCII maps to itself; anything else is encoded and decoded again, and must come back unchanged
// to count.
std::optional<char> Windows1251(QChar c)
{
    if (c.unicode() < 0x80)
        return char(c.unicode());
    static QStringEncoder encoder("windows-1251", QStringConverter::Flag::Stateless);
    static QStringDecoder decoder("windows-1251", QStringConverter::Flag::Stateless);
    const QByteArray encoded = encoder.encode(QString(c));
    // A character the code page lacks comes back as a stand-in byte, which
    // does not decode to it again.
    if (encoded.size() != 1 || QString(decoder.decode(encoded)) != QString(c))
        return std::nullopt;
    return encoded[0];
}

}  // namespace

ConsoleInput ParseConsoleText(const QString& line)
{
    QByteArray bytes;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (c != u'\\') {
            const std::optional<char> byte = Windows1251(c);
            if (!byte)
                return Error(QStringLiteral("\"%1\" has no Windows-1251 byte; write it as \\xHH").arg(c));
            bytes.append(*byte);
            continue;
        }
        // Steps onto the escape's letter; reaching the end here means the backslash was the last
        // character.
        if (++i == line.size())
            return Error(QStringLiteral("a lone \\ at the end; write \\\\ for a backslash"));
        switch (line[i].unicode()) {
        case u'r': bytes.append('\r'); break;
        case u'n': bytes.append('\n'); break;
        case u't': bytes.append('\t'); break;
        // Takes no further digits: \012 is a zero byte followed by the characters 1 and 2.
        case u'0': bytes.append('\0'); break;
        case u'\\': bytes.append('\\'); break;
        case u'x': {
            // Each digit's place is checked before it is read, so a line ending in \x4 is an
            // error, not a read past the end.
            const std::optional<int> high = i + 1 < line.size() ? HexDigit(line[i + 1]) : std::nullopt;
            const std::optional<int> low = i + 2 < line.size() ? HexDigit(line[i + 2]) : std::nullopt;
            if (!high || !low)
                return Error(QStringLiteral("\\x needs two hex digits, as in \\x0D"));
            bytes.append(char(*high * 16 + *low));
            // Leaves i on the second digit; the loop's own step then moves past it.
            i += 2;
            break;
        }
        default: return Error(QStringLiteral("unknown escape \\%1; use \\r \\n \\t \\0 \\\\ or \\xHH").arg(line[i]));
        }
    }
    return {bytes, {}};
}

ConsoleInput ParseConsoleHex(const QString& line)
{
    QByteArray bytes;
    int high = -1;  // the first digit of a byte, while its second is awaited
    for (const QChar c : line) {
        if (c.isSpace()) {
            // Space may part bytes but not a byte's digits: "21 4F" and "214F" read alike, "2 14F"
            // is refused.
            if (high >= 0)
                return Error(QStringLiteral("a byte needs two hex digits, as in 0D"));
            continue;
        }
        const std::optional<int> digit = HexDigit(c);
        if (!digit)
            return Error(QStringLiteral("\"%1\" is not a hex digit").arg(c));
        if (high >= 0) {
            bytes.append(char(high * 16 + *digit));
            high = -1;
        } else {
            high = *digit;
        }
    }
    if (high >= 0)
        return Error(QStringLiteral("a byte needs two hex digits, as in 0D"));
    return {bytes, {}};
}

}  // namespace quillon

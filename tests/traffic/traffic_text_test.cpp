/*
 * Checks how traffic is written as text: single byte strings through VisibleText and HexText, then
 * whole events through TrafficLines as tab-separated log lines and as CSV. The byte cases are a
 * table run by one parameterized test; the line tests stamp their events with one fixed time, so
 * complete lines can be compared.
 */
#include "tests/support/named_row.h"
#include "traffic/traffic_text.h"

#include <QDateTime>

#include <gtest/gtest.h>

namespace quillon::test {
namespace {

struct BytesCase : NamedRow {
    QByteArray bytes;
    QString text;
    QString hex;
};

class BytesShown : public ::testing::TestWithParam<BytesCase> {};

TEST_P(BytesShown, AsOneLineOfTextAndAsHex)
{
    const BytesCase& row = GetParam();
    EXPECT_EQ(VisibleText(row.bytes), row.text);
    EXPECT_EQ(HexText(row.bytes), row.hex);
}

// Control bytes turn into their one-character Unicode pictures, and bytes from 0x80 up are read as
// Windows-1251, where 0xFF is the last letter of the Russian alphabet. The row that starts with a
// zero byte needs its explicit size.
INSTANTIATE_TEST_SUITE_P(
    EdgeBytes, BytesShown,
    ::testing::Values(
        BytesCase {{"Nothing"}, {}, {}, {}},
        BytesCase {{"Answer"}, "!OK\r\r", QStringLiteral("!OK␍␍"), "21 4F 4B 0D 0D"},
        BytesCase {{"ZeroTabLineFeedEscape"}, QByteArray("\0\t\n\x1b", 4), QStringLiteral("␀␉␊␛"), "00 09 0A 1B"},
        BytesCase {{"Delete"}, "\x7f", QStringLiteral("␡"), "7F"},
        BytesCase {{"Cyrillic"}, "\xcf\xee\xf0\xf2", QStringLiteral("Порт"), "CF EE F0 F2"},
        BytesCase {{"HighestByte"}, "\xff", QStringLiteral("я"), "FF"},
        BytesCase {{"MarkupStaysText"}, "<b>&amp;", QStringLiteral("<b>&amp;"), "3C 62 3E 26 61 6D 70 3B"}),
    kRowName);

TrafficEvent At(TrafficEvent event)
{
    // Local time, so the expected text does not depend on the time zone. The 4567 microseconds
    // appear as .004567 after the seconds.
    event.usSinceEpoch = QDateTime(QDate(2026, 12, 16), QTime(12, 1, 33)).toMSecsSinceEpoch() * 1000 + 4567;
    return event;
}

// Tabs and line ends inside the bytes never break a line or its fields.
TEST(TrafficLines, OneLinePerEventWithTabSeparatedFields)
{
    using Kind = TrafficEvent::Kind;
    TrafficLines lines({});
    const QString answer =
        lines.LogLine(At({.kind = Kind::AnswerSent, .peer = {0x0a000005, 5000}, .bytes = "!A\tB\r\r", .commandId = 3}));
    EXPECT_EQ(answer.toStdString(),
              "2026-12-16 12:01:33.004567\tanswer out\t10.0.0.5:5000\t6\t!A␉B␍␍\t21 41 09 42 0D 0D");

    LineSettings line;
    line.port = QStringLiteral("ttyUSB0");
    TrafficLines withLine(line);
    // The path comes from the event, not from the settings' port; speed and framing come from the
    // settings. Empty fields keep their tabs, so the columns stay in place.
    EXPECT_EQ(withLine.LogLine(At({.kind = Kind::SerialLine, .text = "/dev/ttyUSB1", .lineState = SerialLineState::Open})),
              QStringLiteral("2026-12-16 12:01:33.004567\tline\t\t0\topened /dev/ttyUSB1 9600 8N1\t"));
    EXPECT_EQ(withLine.LogLine(At({.kind = Kind::Failure, .text = "Port Not Open"})),
              QStringLiteral("2026-12-16 12:01:33.004567\tfailure\t\t0\tPort Not Open\t"));
}

TEST(TrafficLines, CsvQuotesTheTextOnly)
{
    TrafficLines lines({});
    EXPECT_EQ(TrafficLines::CsvHeader(), QStringLiteral("time,what,controller,length,text,hex"));
    // Quotes inside the text are doubled, and its comma stays within the quoted field. The length,
    // 10, counts the raw bytes, not the quoted text.
    EXPECT_EQ(
        lines.CsvLine(
            At({.kind = TrafficEvent::Kind::DatagramReceived, .peer = Peer::Console(), .bytes = "say \"hi\",\r"})),
        QStringLiteral(
            "2026-12-16 12:01:33.004567,datagram in,console,10,\"say \"\"hi\"\",␍\",73 61 79 20 22 68 69 22 2C 0D"));
}

}  // namespace
}  // namespace quillon::test

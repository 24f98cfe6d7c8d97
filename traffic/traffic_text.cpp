/*
 * Turns events into text for the table, the log and CSV. Single bytes are looked up in one table
 * built on first use, which serves both QString and UTF-8 output, so the two agree on how a byte
 * looks. Log lines are written through raw pointers: AppendLine reserves the longest possible
 * length, the Put functions each return where they stopped, and the surplus is cut off at the end.
 * TrafficLines keeps the text of the last second formatted, so its methods change state even when
 * they only make text.
 */
#include "traffic/traffic_text.h"

#include "traffic/line_description.h"

#include <QDateTime>
#include <QStringDecoder>

#include <array>
#include <charconv>
#include <iterator>

namespace quillon {

namespace {

constexpr char16_t kControlPictures = 0x2400;  // ␀ for 0x00, ␍ for 0x0D...
// Delete lies outside the run of control bytes below 0x20, so its symbol cannot be reached by
// adding to kControlPictures.
constexpr char16_t kDeletePicture = 0x2421;

// What each byte looks like: its Windows-1251 character, or the symbol of a
// control byte. Made once; a table lookup per byte instead of a decoder.
struct ByteLooks {
    std::array<QChar, 256> character;
    // At most three bytes of UTF-8 each, the count in the fourth.
    std::array<std::array<char, 4>, 256> utf8;

    ByteLooks()
    {
        // Stateless, because the decoder is fed one byte at a time and nothing may carry over from
        // one to the next.
        QStringDecoder windows1251("windows-1251", QStringConverter::Flag::Stateless);
        for (int byte = 0; byte < 256; ++byte) {
            QChar c;
            if (byte < 0x20)
                c = QChar(char16_t(kControlPictures + byte));
            else if (byte == 0x7f)
                c = QChar(kDeletePicture);
            else if (byte < 0x80 || !windows1251.isValid())
                c = QChar::fromLatin1(char(byte));
            else
                c = QString(windows1251.decode(QByteArray(1, char(byte)))).front();
            character[std::size_t(byte)] = c;
            const QByteArray encoded = QString(c).toUtf8();
            auto& bytes = utf8[std::size_t(byte)];
            std::copy(encoded.begin(), encoded.end(), bytes.begin());
            bytes[3] = char(encoded.size());
        }
    }
};

const ByteLooks& Looks()
{
    // Built at the first call; C++ makes this initialization happen once even when threads race to
    // it.
    static const ByteLooks looks;
    return looks;
}

// The writers below put text at `at` and return where it ends; a line's
// room is made once, for its longest possible form.
char* PutNumber(char* at, quint64 number)
{
    // The largest quint64, 18446744073709551615, has exactly 20 digits, so the conversion cannot
    // run out of room.
    return std::to_chars(at, at + 20, number).ptr;
}

char* PutText(char* at, const char* text)
{
    while (*text)
        *at++ = *text++;
    return at;
}

// Writes 3n - 1 characters for n bytes, with spaces only between them, and nothing for no bytes.
// The caller must have made the room.
char* PutHex(char* at, QByteArrayView bytes)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto byte = quint8(bytes[i]);
        if (i > 0)
            *at++ = ' ';
        *at++ = kDigits[byte >> 4];
        *at++ = kDigits[byte & 0xf];
    }
    return at;
}

// Takes up to three characters per byte, as a control symbol such as ␍ does in UTF-8.
char* PutVisible(char* at, QByteArrayView bytes)
{
    const ByteLooks& looks = Looks();
    for (const char byte : bytes) {
        const auto& utf8 = looks.utf8[quint8(byte)];
        for (int i = 0; i < utf8[3]; ++i)
            *at++ = utf8[std::size_t(i)];
    }
    return at;
}

// The dialled connection's state has no peer of its own.
bool HasPeer(const TrafficEvent& event)
{
    using Kind = TrafficEvent::Kind;
    const Kind kind = event.kind;
    return kind == Kind::DatagramReceived || kind == Kind::AnswerSent || kind == Kind::DatagramRefused
        || (kind == Kind::Connection && !event.peer.Unspecified());
}

// A controller that a certificate names is shown by its name first.
char* PutPeer(char* at, const TrafficEvent& event)
{
    if (!HasPeer(event))
        return at;
    if (event.text.isEmpty())
        return event.peer.WriteText(at);
    const QByteArray name = event.text.toUtf8();
    at = std::copy(name.begin(), name.end(), at);
    *at++ = ' ';
    *at++ = '(';
    at = event.peer.WriteText(at);
    *at++ = ')';
    return at;
}

// Wraps the field in quotes and doubles those inside, so that a"b becomes "a""b" and commas do not
// split it.
QString Csv(const QString& field)
{
    QString quoted = field;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

const char* KindText(TrafficEvent::Kind kind)
{
    using Kind = TrafficEvent::Kind;
    switch (kind) {
    case Kind::DatagramReceived: return "datagram in";
    case Kind::CommandWritten: return "to device";
    case Kind::AnswerSent: return "answer out";
    case Kind::AnswerNowhereToGo: return "nowhere to go";
    case Kind::DatagramRefused: return "refused";
    case Kind::Failure: return "failure";
    case Kind::SerialLine: return "line";
    case Kind::LineRead: return "from device";
    case Kind::Connection: return "connection";
    }
    // Reached only by a value outside the cases above; the switch has no default, so compilers can
    // warn of a kind left out.
    return "";
}

}  // namespace

QString VisibleText(QByteArrayView bytes)
{
    const ByteLooks& looks = Looks();
    // One character per byte, so positions in the text match positions in the data.
    QString text(bytes.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        text[i] = looks.character[quint8(bytes[i])];
    return text;
}

QString HexText(QByteArrayView bytes)
{
    QByteArray hex(bytes.size() * 3, Qt::Uninitialized);
    // Three characters a byte is one more than needed, as no space follows the last: two bytes
    // reserve 6 and use 5.
    hex.truncate(PutHex(hex.data(), bytes) - hex.data());
    return QString::fromLatin1(hex);
}

QString KindName(TrafficEvent::Kind kind)
{
    return QString::fromLatin1(KindText(kind));
}

QString PeerText(const TrafficEvent& event)
{
    if (!HasPeer(event))
        return {};
    // Both arguments go into one arg() call, so a name that itself contains %2 is not substituted
    // again.
    return event.text.isEmpty() ? event.peer.ToString()
                                : QStringLiteral("%1 (%2)").arg(event.text, event.peer.ToString());
}

QString EventText(const TrafficEvent& event, const LineSettings& line)
{
    switch (event.kind) {
    case TrafficEvent::Kind::Failure: return event.text;
    case TrafficEvent::Kind::SerialLine:
        return LineStateText(event.lineState, event.text, event.reason, line, LineWords::Change);
    case TrafficEvent::Kind::Connection: return event.reason;
    default: return VisibleText(event.bytes);
    }
}

QString TimeOfDay(qint64 usSinceEpoch)
{
    // The division drops the microseconds below a millisecond; the result is in local time.
    return QDateTime::fromMSecsSinceEpoch(usSinceEpoch / 1000).toString(QStringLiteral("HH:mm:ss.zzz"));
}

void TrafficLines::AppendDateAndTime(qint64 usSinceEpoch, QByteArray& out)
{
    const qint64 second = usSinceEpoch / 1000000;
    // The date is formatted again only when the second changes, in either direction, so events out
    // of order still get the right text.
    if (second != second_) {
        second_ = second;
        secondText_ = QDateTime::fromSecsSinceEpoch(second).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.")).toLatin1();
    }
    const qsizetype start = out.size();
    out.resize(start + secondText_.size() + 6);
    char* at = std::copy(secondText_.begin(), secondText_.end(), out.data() + start);
    // Fills the six digits after the point from right to left, which gives the leading zeros: 1234
    // microseconds become 001234.
    for (int i = 5, rest = int(usSinceEpoch % 1000000); i >= 0; --i, rest /= 10)
        at[i] = char('0' + rest % 10);
}

// The bytes come as their own argument because the event may be a header without them; the length,
// text and hex columns use the argument, not event.bytes.
void TrafficLines::AppendLine(const TrafficEvent& event, QByteArrayView bytes, QByteArray& out)
{
    AppendDateAndTime(event.usSinceEpoch, out);
    const bool message = event.kind == TrafficEvent::Kind::Failure || event.kind == TrafficEvent::Kind::SerialLine
        || event.kind == TrafficEvent::Kind::Connection;
    // Made before the room is reserved, as its UTF-8 size is part of the sum.
    const QByteArray text = message ? EventText(event, line_).toUtf8() : QByteArray();
    // Kind, controller and length take at most 48 bytes with their tabs
    // besides the controller's address and port, its name at most 3 a
    // character; a byte at most 3 as text and 3 as hex.
    const qsizetype start = out.size();
    out.resize(start + 48 + Peer::kTextRoom + 3 * event.text.size() + text.size() + 6 * bytes.size() + 3);
    // A raw pointer into out: nothing may resize out until the line is finished. A new column or a
    // longer kind name must be counted in the room above.
    char* at = out.data() + start;
    *at++ = '\t';
    at = PutText(at, KindText(event.kind));
    *at++ = '\t';
    at = PutPeer(at, event);
    *at++ = '\t';
    at = PutNumber(at, quint64(bytes.size()));
    *at++ = '\t';
    at = message ? std::copy(text.begin(), text.end(), at) : PutVisible(at, bytes);
    *at++ = '\t';
    at = PutHex(at, bytes);
    *at++ = '\n';
    // Cuts the unused part of the room, so the next line starts right after this line feed.
    out.truncate(at - out.data());
}

QString TrafficLines::LogLine(const TrafficEvent& event)
{
    QByteArray line;
    AppendLine(event, event.bytes, line);
    // Takes off the line feed that AppendLine puts at the end.
    line.chop(1);
    return QString::fromUtf8(line);
}

QString TrafficLines::CsvHeader()
{
    return QStringLiteral("time,what,controller,length,text,hex");
}

// The fields must keep the order of CsvHeader. The text is quoted because device data can hold
// commas and quotes, while hex is only digits and spaces.
QString TrafficLines::CsvLine(const TrafficEvent& event)
{
    QByteArray time;
    AppendDateAndTime(event.usSinceEpoch, time);
    return QString::fromLatin1(time) + u',' + KindName(event.kind) + u',' + PeerText(event) + u','
        + QString::number(event.bytes.size()) + u',' + Csv(EventText(event, line_)) + u',' + HexText(event.bytes);
}

}  // namespace quillon

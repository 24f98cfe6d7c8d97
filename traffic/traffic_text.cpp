#include "traffic/traffic_text.h"

#include "traffic/line_description.h"

#include <QDateTime>
#include <QStringDecoder>

namespace quillon {

namespace {

constexpr char16_t kControlPictures = 0x2400;  // ␀ for 0x00, ␍ for 0x0D...
constexpr char16_t kDeletePicture = 0x2421;

QString Csv(const QString& field)
{
    QString quoted = field;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

QString LineStateText(const TrafficEvent& event, TComPortSettings line)
{
    line.Port = event.text;
    switch (event.line) {
    case SerialLineState::Open: return QStringLiteral("opened ") + LineDescription(line);
    case SerialLineState::Waiting: return QStringLiteral("waiting for %1: %2").arg(event.text, event.reason);
    case SerialLineState::Lost: return QStringLiteral("lost %1: %2").arg(event.text, event.reason);
    case SerialLineState::Reopened: return QStringLiteral("reopened ") + LineDescription(line);
    case SerialLineState::Closed: return QStringLiteral("closed ") + event.text;
    }
    return event.text;
}

}  // namespace

QString VisibleText(const QByteArray& bytes)
{
    static QStringDecoder windows1251("windows-1251", QStringConverter::Flag::Stateless);
    QString text = windows1251.isValid() ? windows1251.decode(bytes) : QString::fromLatin1(bytes);
    for (QChar& c : text) {
        if (c.unicode() < 0x20)
            c = QChar(char16_t(kControlPictures + c.unicode()));
        else if (c.unicode() == 0x7f)
            c = QChar(kDeletePicture);
    }
    return text;
}

QString HexText(const QByteArray& bytes)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    QString hex(bytes.isEmpty() ? 0 : bytes.size() * 3 - 1, u' ');
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto byte = quint8(bytes[i]);
        hex[i * 3] = QLatin1Char(kDigits[byte >> 4]);
        hex[i * 3 + 1] = QLatin1Char(kDigits[byte & 0xf]);
    }
    return hex;
}

QString KindName(TrafficEvent::Kind kind)
{
    using Kind = TrafficEvent::Kind;
    switch (kind) {
    case Kind::DatagramReceived: return QStringLiteral("datagram in");
    case Kind::CommandWritten: return QStringLiteral("to device");
    case Kind::AnswerSent: return QStringLiteral("answer out");
    case Kind::AnswerUndelivered: return QStringLiteral("nowhere to go");
    case Kind::DatagramRefused: return QStringLiteral("refused");
    case Kind::Failure: return QStringLiteral("failure");
    case Kind::SerialLine: return QStringLiteral("line");
    }
    return {};
}

QString PeerText(const TrafficEvent& event)
{
    using Kind = TrafficEvent::Kind;
    const bool hasPeer = event.kind == Kind::DatagramReceived || event.kind == Kind::AnswerSent
                         || event.kind == Kind::DatagramRefused;
    return hasPeer ? event.peer.ToString() : QString();
}

QString EventText(const TrafficEvent& event, const TComPortSettings& line)
{
    switch (event.kind) {
    case TrafficEvent::Kind::Failure: return event.text;
    case TrafficEvent::Kind::SerialLine: return LineStateText(event, line);
    default: return VisibleText(event.bytes);
    }
}

QString TimeOfDay(qint64 usSinceEpoch)
{
    return QDateTime::fromMSecsSinceEpoch(usSinceEpoch / 1000).toString(QStringLiteral("HH:mm:ss.zzz"));
}

QString TrafficLines::DateAndTime(qint64 usSinceEpoch)
{
    const qint64 second = usSinceEpoch / 1000000;
    if (second != second_) {
        second_ = second;
        secondText_ = QDateTime::fromSecsSinceEpoch(second).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    return secondText_ + u'.' + QString::number(usSinceEpoch % 1000000).rightJustified(6, u'0');
}

QString TrafficLines::Line(const TrafficEvent& event)
{
    return DateAndTime(event.usSinceEpoch) + u'\t' + KindName(event.kind) + u'\t' + PeerText(event) + u'\t'
           + QString::number(event.bytes.size()) + u'\t' + EventText(event, line_) + u'\t' + HexText(event.bytes);
}

QString TrafficLines::CsvHeader()
{
    return QStringLiteral("time,what,controller,length,text,hex");
}

QString TrafficLines::CsvLine(const TrafficEvent& event)
{
    return DateAndTime(event.usSinceEpoch) + u',' + KindName(event.kind) + u',' + PeerText(event) + u','
           + QString::number(event.bytes.size()) + u',' + Csv(EventText(event, line_)) + u',' + HexText(event.bytes);
}

}  // namespace quillon

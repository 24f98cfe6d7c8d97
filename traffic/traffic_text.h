#pragma once

#include "bridge/traffic_event.h"
#include "platform/line_settings.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <utility>

namespace quillon {

// The bytes as Windows-1251 text with every control byte drawn as its
// visible symbol (CR as ␍, zero as ␀), so one event always takes one line.
QString VisibleText(QByteArrayView bytes);
// "21 4F 4B 0D".
QString HexText(QByteArrayView bytes);
// What happened, in a word or two: "datagram in", "to device"...
QString KindName(TrafficEvent::Kind kind);
// The controller an event came from or went to, "console" for the monitor's
// own, or nothing.
QString PeerText(const TrafficEvent& event);
// The event's bytes as visible text, or its message for failures and line
// changes ("opened ttyUSB0 9600 8N1": `line` gives the settings).
QString EventText(const TrafficEvent& event, const LineSettings& line);
// Local time of day to the millisecond, "12:01:33.123".
QString TimeOfDay(qint64 usSinceEpoch);

// One event per line for log files and saved text: local date and time to
// the microsecond, kind, controller, length, text and hex, separated by tabs
// (the text never holds one: control bytes are drawn as symbols).
class TrafficLines {
public:
    explicit TrafficLines(LineSettings line) : line_(std::move(line)) {}
    // Appends the line and its line feed to `out` in UTF-8. A log writes
    // three of these per round trip, so they are made byte by byte rather
    // than from strings.
    void AppendLine(const TrafficEvent& event, QByteArrayView bytes, QByteArray& out);
    QString LogLine(const TrafficEvent& event);
    // The same fields as comma-separated values with a header.
    static QString CsvHeader();
    QString CsvLine(const TrafficEvent& event);

private:
    void AppendDateAndTime(qint64 usSinceEpoch, QByteArray& out);
    // Formatting a date costs more than the rest of a line, and events come
    // many to the second: the text of the current second is kept.
    qint64 second_ = -1;
    QByteArray secondText_;
    LineSettings line_;
};

}  // namespace quillon

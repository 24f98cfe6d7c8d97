/*
 * Builds the JSON object for one traffic event, leaving out the peer, the bytes and the command
 * number when the event has none.
 */
#include "traffic/event_json.h"

#include "traffic/traffic_text.h"

#include <QDateTime>

namespace quillon {

QJsonObject EventJson(const TrafficEvent& event, const LineSettings& line)
{
    // The division drops the last three digits, so "at" stops at milliseconds while "us" carries
    // the full count.
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(event.usSinceEpoch / 1000);
    // Given a fixed offset, the ISO text ends in it, as in +02:00.
    QJsonObject object {{"at", at.toOffsetFromUtc(at.offsetFromUtc()).toString(Qt::ISODateWithMs)},
                        {"us", event.usSinceEpoch},
                        {"kind", KindName(event.kind)},
                        {"text", EventText(event, line)}};
    if (const QString peer = PeerText(event); !peer.isEmpty())
        object.insert("controller", peer);
    if (!event.bytes.isEmpty())
        object.insert("hex", HexText(event.bytes).remove(u' '));
    if (event.commandId != 0)
        object.insert("command", qint64(event.commandId));
    return object;
}

}  // namespace quillon

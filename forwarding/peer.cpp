#include "forwarding/peer.h"

namespace quillon {

QString Peer::Host() const
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(address >> 24)
        .arg((address >> 16) & 0xff)
        .arg((address >> 8) & 0xff)
        .arg(address & 0xff);
}

QString Peer::ToString() const
{
    if (IsConsole())
        return QStringLiteral("console");
    return Host() + u':' + QString::number(port);
}

}  // namespace quillon

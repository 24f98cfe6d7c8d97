#include "forwarding/peer.h"

#include <algorithm>
#include <charconv>
#include <string_view>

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
    char text[kTextRoom];
    return QString::fromLatin1(text, WriteText(text) - text);
}

char* Peer::WriteText(char* at) const
{
    if (IsInside()) {
        const std::string_view name = IsConsole() ? "console" : "mqtt";
        return std::copy(name.begin(), name.end(), at);
    }
    for (int shift = 24; shift >= 0; shift -= 8) {
        at = std::to_chars(at, at + 3, (address >> shift) & 0xff).ptr;
        *at++ = shift > 0 ? '.' : ':';
    }
    at = std::to_chars(at, at + 5, port).ptr;
    if (OnConnection()) {
        constexpr std::string_view kTcp = "/tcp";
        at = std::copy(kTcp.begin(), kTcp.end(), at);
    }
    return at;
}

}  // namespace quillon

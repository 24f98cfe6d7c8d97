/*
 * Writes a peer as text into a caller's buffer, without a terminating zero. Host and ToString hand
 * a local buffer of kTextRoom characters to WriteAddress and WriteText, and build the string from
 * the distance between its start and the returned end.
 */
#include "forwarding/peer.h"

#include <algorithm>
#include <charconv>
#include <string_view>

namespace quillon {

namespace {

// IPv4 in dotted decimal, or IPv6 as RFC 5952 writes it: lower-case hex,
// no leading zeros, the longest run of two or more zero groups (the first
// of equals) as "::".
char* WriteAddress(char* at, const Peer& peer)
{
    if (peer.IsIpv4()) {
        for (std::size_t i = 12; i < 16; ++i) {
            at = std::to_chars(at, at + 3, peer.address[i]).ptr;
            if (i < 15)
                *at++ = '.';
        }
        return at;
    }
    std::array<unsigned, 8> groups {};
    for (std::size_t i = 0; i < 8; ++i)
        groups[i] = unsigned(peer.address[2 * i]) << 8 | peer.address[2 * i + 1];
    // A start of 8 matches no group, so an address without a run is written in full.
    std::size_t runAt = 8, runLength = 0;
    for (std::size_t i = 0; i < 8;) {
        std::size_t length = 0;
        while (i + length < 8 && groups[i + length] == 0)
            ++length;
        // Strictly longer, so the first of equal runs stays: 2001:db8:0:0:1:0:0:1 becomes
        // 2001:db8::1:0:0:1.
        if (length >= 2 && length > runLength) {
            runAt = i;
            runLength = length;
        }
        i += length > 0 ? length : 1;
    }
    for (std::size_t i = 0; i < 8; ++i) {
        // The group before the run has already written its colon, so one more completes the "::";
        // a run at group 0 has none before it and writes both.
        if (i == runAt) {
            *at++ = ':';
            if (i == 0)
                *at++ = ':';
            // The loop's own increment takes the last step past the run.
            i += runLength - 1;
            continue;
        }
        at = std::to_chars(at, at + 4, groups[i], 16).ptr;
        if (i < 7)
            *at++ = ':';
    }
    return at;
}

}  // namespace

QString HostBeforePort(const QString& host)
{
    return host.contains(u':') ? u'[' + host + u']' : host;
}

QString Peer::Host() const
{
    char text[kTextRoom];
    return QString::fromLatin1(text, WriteAddress(text, *this) - text);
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
    if (IsIpv4()) {
        at = WriteAddress(at, *this);
    } else {
        *at++ = '[';
        at = WriteAddress(at, *this);
        *at++ = ']';
    }
    *at++ = ':';
    at = std::to_chars(at, at + 5, port).ptr;
    if (OnConnection()) {
        constexpr std::string_view kTcp = "/tcp";
        at = std::copy(kTcp.begin(), kTcp.end(), at);
    }
    return at;
}

}  // namespace quillon

/*
 * Turns the text of addresses and networks into 16-byte masked form and decides by it which peers
 * are let in. Subnet::Parse picks the IPv4 or IPv6 parser by the presence of a colon, brings both
 * results to one 128-bit layout and clears the host bits. Matching is then a mask and a
 * comparison, whatever the family. AllowList puts the address test first and falls back on the
 * connection's name.
 */
#include "forwarding/allow_list.h"

#include "forwarding/peer.h"

#include <QStringList>

#include <algorithm>
#include <array>
#include <vector>

namespace quillon {

namespace {

std::optional<std::uint32_t> ParseIpv4(QStringView text)
{
    const QList<QStringView> parts = text.split(u'.');
    if (parts.size() != 4)
        return std::nullopt;
    std::uint32_t address = 0;
    for (const QStringView part : parts) {
        bool number = false;
        const uint value = part.toUInt(&number);
        // The first-digit test refuses signs that toUInt would accept, such as "+1". Leading zeros
        // stay decimal: "010" is 10.
        if (!number || value > 255 || part.isEmpty() || part.size() > 3 || !part.front().isDigit())
            return std::nullopt;
        address = (address << 8) | value;
    }
    return address;
}

// Hex groups of one to four digits, the last two of which may be written
// as an IPv4 address; "::" once for a run of zero groups.
std::optional<std::vector<std::uint16_t>> ParseGroups(QStringView text, bool last)
{
    std::vector<std::uint16_t> groups;
    // No text is zero groups, not an error, so that either side of "::" may be empty.
    if (text.isEmpty())
        return groups;
    const QList<QStringView> parts = text.split(u':');
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QStringView part = parts[i];
        if (last && i == parts.size() - 1 && part.contains(u'.')) {
            const std::optional<std::uint32_t> ipv4 = ParseIpv4(part);
            if (!ipv4)
                return std::nullopt;
            groups.push_back(std::uint16_t(*ipv4 >> 16));
            groups.push_back(std::uint16_t(*ipv4));
            continue;
        }
        bool number = false;
        const uint value = part.toUInt(&number, 16);
        if (!number || part.isEmpty() || part.size() > 4 || part.front() == u'+' || part.front() == u'-')
            return std::nullopt;
        groups.push_back(std::uint16_t(value));
    }
    return groups;
}

std::optional<Peer::Address> ParseIpv6(QStringView text)
{
    const qsizetype gap = text.indexOf(QStringLiteral("::"));
    // Searching from gap + 1, not gap + 2, also refuses ":::".
    if (gap >= 0 && text.indexOf(QStringLiteral("::"), gap + 1) >= 0)
        return std::nullopt;
    const QStringView head = gap >= 0 ? text.first(gap) : text;
    const QStringView tail = gap >= 0 ? text.sliced(gap + 2) : QStringView();
    // A dotted IPv4 ending is allowed only where the whole address ends: in the head when there is
    // no "::", otherwise in the tail.
    const std::optional<std::vector<std::uint16_t>> before = ParseGroups(head, gap < 0);
    const std::optional<std::vector<std::uint16_t>> after = ParseGroups(tail, true);
    if (!before || !after)
        return std::nullopt;
    const std::size_t count = before->size() + after->size();
    // "::" must stand for at least one group, hence at most 7 written ones beside it.
    if (gap < 0 ? count != 8 : count > 7)
        return std::nullopt;
    std::array<std::uint16_t, 8> groups {};
    std::copy(before->begin(), before->end(), groups.begin());
    // The tail is aligned to the end and the gap stays zero: "2001:db8::1" fills groups 0, 1 and
    // 7.
    std::copy(after->begin(), after->end(), groups.end() - std::ptrdiff_t(after->size()));
    Peer::Address address {};
    for (std::size_t i = 0; i < 8; ++i) {
        address[2 * i] = std::uint8_t(groups[i] >> 8);
        address[2 * i + 1] = std::uint8_t(groups[i]);
    }
    return address;
}

Peer::Address Masked(Peer::Address address, int prefix)
{
    for (std::size_t i = 0; i < address.size(); ++i) {
        const int bits = std::clamp(prefix - int(i) * 8, 0, 8);
        // The cast keeps the low byte: prefix 20 leaves 4 bits for byte 2, and 0xff00 >> 4 is
        // 0x0ff0, giving the mask 0xf0.
        address[i] &= std::uint8_t(0xff00 >> bits);
    }
    return address;
}

}  // namespace

bool Subnet::Contains(const Peer::Address& address) const
{
    // Only the peer's address is masked here, so `network` must already have its host bits
    // cleared, as Parse leaves it; otherwise nothing would match.
    return Masked(address, prefix) == network;
}

QString Subnet::ToString() const
{
    const QString host = Peer {network, 0}.Host();
    const int bits = IsIpv4() ? prefix - 96 : prefix;
    return bits == (IsIpv4() ? 32 : 128) ? host : host + u'/' + QString::number(bits);
}

std::optional<Subnet> Subnet::Parse(const QString& text)
{
    const QStringView trimmed = QStringView(text).trimmed();
    const qsizetype slash = trimmed.indexOf(u'/');
    const QStringView host = slash < 0 ? trimmed : trimmed.first(slash);
    const bool ipv6 = host.contains(u':');
    std::optional<Peer::Address> address;
    if (ipv6) {
        address = ParseIpv6(host);
    } else if (const std::optional<std::uint32_t> ipv4 = ParseIpv4(host)) {
        address = Peer::Mapped(*ipv4);
    }
    if (!address)
        return std::nullopt;
    const int width = ipv6 ? 128 : 32;
    int prefix = width;
    if (slash >= 0) {
        bool number = false;
        const QStringView digits = trimmed.sliced(slash + 1);
        prefix = digits.toInt(&number);
        if (!number || prefix < 0 || prefix > width || digits.isEmpty() || !digits.front().isDigit())
            return std::nullopt;
    }
    if (!ipv6)
        prefix += 96;
    return Subnet {Masked(*address, prefix), prefix};
}

bool AllowList::Admits(const Peer::Address& address) const
{
    // A list holding only names is not empty, so it admits no peer by address alone.
    return IsEmpty() || std::any_of(subnets_.begin(), subnets_.end(), [&](const Subnet& subnet) {
               return subnet.Contains(address);
           });
}

bool AllowList::AdmitsConnection(const Peer::Address& address, const QString& name) const
{
    // An empty name never matches, even if the list contains one; others must match exactly, case
    // included.
    return Admits(address) || (!name.isEmpty() && names_.contains(name));
}

}  // namespace quillon

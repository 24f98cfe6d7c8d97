#include "forwarding/allow_list.h"

#include "forwarding/peer.h"

#include <QStringList>

#include <algorithm>

namespace quillon {

namespace {

std::uint32_t Mask(int prefix)
{
    return prefix == 0 ? 0 : ~std::uint32_t(0) << (32 - prefix);
}

std::optional<std::uint32_t> ParseAddress(const QString& text)
{
    const QStringList parts = text.split(u'.');
    if (parts.size() != 4)
        return std::nullopt;
    std::uint32_t address = 0;
    for (const QString& part : parts) {
        bool number = false;
        const uint value = part.toUInt(&number);
        if (!number || value > 255 || part.isEmpty() || part.size() > 3)
            return std::nullopt;
        address = (address << 8) | value;
    }
    return address;
}

}  // namespace

bool Subnet::Contains(std::uint32_t address) const
{
    return (address & Mask(prefix)) == (network & Mask(prefix));
}

QString Subnet::ToString() const
{
    const QString host = Peer {network, 0}.Host();
    return prefix == 32 ? host : host + u'/' + QString::number(prefix);
}

std::optional<Subnet> Subnet::Parse(const QString& text)
{
    const QString trimmed = text.trimmed();
    const qsizetype slash = trimmed.indexOf(u'/');
    const std::optional<std::uint32_t> address = ParseAddress(slash < 0 ? trimmed : trimmed.left(slash));
    if (!address)
        return std::nullopt;
    int prefix = 32;
    if (slash >= 0) {
        bool number = false;
        prefix = trimmed.mid(slash + 1).toInt(&number);
        if (!number || prefix < 0 || prefix > 32)
            return std::nullopt;
    }
    return Subnet {*address & Mask(prefix), prefix};
}

bool AllowList::Admits(std::uint32_t address) const
{
    return IsEmpty() || std::any_of(subnets_.begin(), subnets_.end(), [&](const Subnet& subnet) {
               return subnet.Contains(address);
           });
}

bool AllowList::AdmitsConnection(std::uint32_t address, const QString& name) const
{
    return Admits(address) || (!name.isEmpty() && names_.contains(name));
}

}  // namespace quillon

#include "traffic/pcapng_blocks.h"

#include <QtEndian>

namespace quillon::pcapng {

namespace {

constexpr std::uint32_t kSectionHeader = 0x0A0D0D0A;
constexpr std::uint32_t kInterfaceDescription = 1;
constexpr std::uint32_t kEnhancedPacket = 6;
constexpr std::uint32_t kByteOrderMagic = 0x1A2B3C4D;

constexpr std::uint16_t kOptionEnd = 0;
constexpr std::uint16_t kOptionComment = 1;
constexpr std::uint16_t kSectionApplication = 4;
constexpr std::uint16_t kInterfaceName = 2;
constexpr std::uint16_t kInterfaceDescriptionText = 3;
constexpr std::uint16_t kPacketFlags = 2;

// Exported PDU tags: big-endian, unlike the file around them.
constexpr std::uint16_t kTagEnd = 0;
constexpr std::uint16_t kTagDissectorName = 12;
constexpr std::uint16_t kTagIpv4Source = 20;
constexpr std::uint16_t kTagIpv4Destination = 21;
constexpr std::uint16_t kTagPortType = 24;
constexpr std::uint16_t kTagSourcePort = 25;
constexpr std::uint16_t kTagDestinationPort = 26;
constexpr std::uint16_t kTagProtocolColumn = 33;
constexpr std::uint32_t kPortTypeUdp = 3;

qsizetype Padding(qsizetype size)
{
    return (4 - size % 4) % 4;
}

template <typename T>
void AppendLittle(QByteArray& out, T value)
{
    const T little = qToLittleEndian(value);
    out.append(reinterpret_cast<const char*>(&little), sizeof little);
}

template <typename T>
void AppendBig(QByteArray& out, T value)
{
    const T big = qToBigEndian(value);
    out.append(reinterpret_cast<const char*>(&big), sizeof big);
}

void AppendPadded(QByteArray& out, QByteArrayView bytes)
{
    out.append(bytes);
    out.append(Padding(bytes.size()), '\0');
}

void AppendOption(QByteArray& out, std::uint16_t code, QByteArrayView value)
{
    if (value.isEmpty())
        return;
    AppendLittle(out, code);
    AppendLittle(out, std::uint16_t(value.size()));
    AppendPadded(out, value);
}

void AppendOptionsEnd(QByteArray& out)
{
    AppendLittle(out, kOptionEnd);
    AppendLittle(out, std::uint16_t(0));
}

// A block's type and length go first and its length again last; the length
// is known once the body is in.
class Block {
public:
    Block(QByteArray& out, std::uint32_t type) : out_(out), start_(out.size())
    {
        AppendLittle(out_, type);
        AppendLittle(out_, std::uint32_t(0));
    }
    ~Block()
    {
        const auto length = std::uint32_t(out_.size() - start_ + 4);
        qToLittleEndian(length, out_.data() + start_ + 4);
        AppendLittle(out_, length);
    }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;

private:
    QByteArray& out_;
    qsizetype start_;
};

// Tag values are padded to 32 bits, the padding counted in the length.
void AppendTag(QByteArray& out, std::uint16_t tag, QByteArrayView value)
{
    AppendBig(out, tag);
    AppendBig(out, std::uint16_t(value.size() + Padding(value.size())));
    AppendPadded(out, value);
}

void AppendTag(QByteArray& out, std::uint16_t tag, std::uint32_t value)
{
    AppendBig(out, tag);
    AppendBig(out, std::uint16_t(4));
    AppendBig(out, value);
}

}  // namespace

void AppendSectionHeader(QByteArray& out, QByteArrayView application)
{
    const Block block(out, kSectionHeader);
    AppendLittle(out, kByteOrderMagic);
    AppendLittle(out, std::uint16_t(1));  // version 1.0
    AppendLittle(out, std::uint16_t(0));
    AppendLittle(out, std::int64_t(-1));  // the section's length is not known
    AppendOption(out, kSectionApplication, application);
    AppendOptionsEnd(out);
}

void AppendInterface(QByteArray& out, std::uint16_t linkType, QByteArrayView name, QByteArrayView description)
{
    const Block block(out, kInterfaceDescription);
    AppendLittle(out, linkType);
    AppendLittle(out, std::uint16_t(0));
    AppendLittle(out, std::uint32_t(0));  // no limit on a packet's length
    AppendOption(out, kInterfaceName, name);
    AppendOption(out, kInterfaceDescriptionText, description);
    AppendOptionsEnd(out);
}

void AppendPacket(QByteArray& out, const Packet& packet, QByteArrayView data)
{
    const Block block(out, kEnhancedPacket);
    AppendLittle(out, packet.interface);
    // Microseconds, the resolution an interface has unless it says otherwise.
    AppendLittle(out, std::uint32_t(std::uint64_t(packet.usSinceEpoch) >> 32));
    AppendLittle(out, std::uint32_t(std::uint64_t(packet.usSinceEpoch)));
    AppendLittle(out, std::uint32_t(data.size()));
    AppendLittle(out, std::uint32_t(data.size()));
    AppendPadded(out, data);
    AppendOption(out, kOptionComment, packet.comment);
    if (packet.direction != Direction::Unknown) {
        const std::uint32_t flags = qToLittleEndian(std::uint32_t(packet.direction));
        AppendOption(out, kPacketFlags, QByteArrayView(reinterpret_cast<const char*>(&flags), 4));
    }
    AppendOptionsEnd(out);
}

void AppendPduTags(QByteArray& out, const PduTags& tags)
{
    AppendTag(out, kTagDissectorName, tags.dissector);
    if (!tags.protocolColumn.isEmpty())
        AppendTag(out, kTagProtocolColumn, tags.protocolColumn);
    if (tags.udp) {
        AppendTag(out, kTagIpv4Source, tags.udp->source);
        AppendTag(out, kTagIpv4Destination, tags.udp->destination);
        AppendTag(out, kTagPortType, kPortTypeUdp);
        AppendTag(out, kTagSourcePort, tags.udp->sourcePort);
        AppendTag(out, kTagDestinationPort, tags.udp->destinationPort);
    }
    AppendBig(out, kTagEnd);
    AppendBig(out, std::uint16_t(0));
}

}  // namespace quillon::pcapng

/*
 * Appends pcapng blocks to a byte array: a section header, an interface, and packets whose data is
 * a list of Exported PDU tags followed by the bytes themselves. A capture needs them in that
 * order, as a packet refers to its interface by number. The first two grow the array piece by
 * piece inside a Block, which fills in the lengths. Packets have their size worked out first and
 * are written through a Cursor into space made once.
 */
#include "traffic/pcapng_blocks.h"

#include <QtEndian>

#include <cstring>

namespace quillon::pcapng {

namespace {

// Reads the same in either byte order, so a reader can recognise the block before the byte-order
// magic tells it which order the section uses.
constexpr std::uint32_t kSectionHeader = 0x0A0D0D0A;
constexpr std::uint32_t kInterfaceDescription = 1;
constexpr std::uint32_t kEnhancedPacket = 6;
constexpr std::uint32_t kByteOrderMagic = 0x1A2B3C4D;

constexpr std::uint16_t kOptionEnd = 0;
constexpr std::uint16_t kOptionComment = 1;
// Codes from here on belong to one kind of block each, which is why 2 is both an interface's name
// and a packet's flags.
constexpr std::uint16_t kSectionApplication = 4;
constexpr std::uint16_t kInterfaceName = 2;
constexpr std::uint16_t kInterfaceDescriptionText = 3;
constexpr std::uint16_t kPacketFlags = 2;

// Exported PDU tags: big-endian, unlike the file around them; their values
// are padded to 32 bits, the padding counted in their length.
constexpr std::uint16_t kTagEnd = 0;
constexpr std::uint16_t kTagDissectorName = 12;
constexpr std::uint16_t kTagIpv4Source = 20;
constexpr std::uint16_t kTagIpv4Destination = 21;
constexpr std::uint16_t kTagIpv6Source = 22;
constexpr std::uint16_t kTagIpv6Destination = 23;
constexpr std::uint16_t kTagPortType = 24;
constexpr std::uint16_t kTagSourcePort = 25;
constexpr std::uint16_t kTagDestinationPort = 26;
constexpr std::uint16_t kTagProtocolColumn = 33;
constexpr std::uint32_t kPortTypeTcp = 2;
constexpr std::uint32_t kPortTypeUdp = 3;

// The outer remainder turns a padding of 4 into 0: size 5 needs 3 bytes, size 8 none.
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

void AppendPadded(QByteArray& out, QByteArrayView bytes)
{
    out.append(bytes);
    out.append(Padding(bytes.size()), '\0');
}

// An empty value writes no option at all. The length given is without padding: a 5-byte value says
// 5 but takes 4 + 5 + 3 = 12 bytes.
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
    // Keeps an offset, since the array may move as it grows. The zero holds the length's place
    // until the destructor fills it in.
    Block(QByteArray& out, std::uint32_t type) : out_(out), start_(out.size())
    {
        AppendLittle(out_, type);
        AppendLittle(out_, std::uint32_t(0));
    }
    // The block ends with its scope, so the object needs a name and must outlive the last append
    // to the body. The 4 is the closing length itself: 8 bytes of body give 8 + 8 + 4 = 20. The
    // body must already be a multiple of four, as nothing is padded here.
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

}  // namespace

void AppendSectionHeader(QByteArray& out, QByteArrayView application, QByteArrayView comment)
{
    const Block block(out, kSectionHeader);
    AppendLittle(out, kByteOrderMagic);
    AppendLittle(out, std::uint16_t(1));  // version 1.0
    AppendLittle(out, std::uint16_t(0));
    AppendLittle(out, std::int64_t(-1));  // the section's length is not known
    if (!comment.isEmpty())
        AppendOption(out, kOptionComment, comment);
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

namespace {

// Writes at a place made ready for at least what is written.
class Cursor {
public:
    explicit Cursor(char* at) : at_(at) {}
    char* At() const { return at_; }
    template <typename T>
    void Little(T value)
    {
        qToLittleEndian(value, at_);
        at_ += sizeof value;
    }
    template <typename T>
    void Big(T value)
    {
        qToBigEndian(value, at_);
        at_ += sizeof value;
    }
    void Padded(QByteArrayView bytes)
    {
        if (!bytes.isEmpty())
            std::memcpy(at_, bytes.data(), std::size_t(bytes.size()));
        at_ += bytes.size();
        const qsizetype padding = Padding(bytes.size());
        std::memset(at_, 0, std::size_t(padding));
        at_ += padding;
    }
    // Unlike an option, a tag gives its length with the padding: a 5-byte value is announced as 8.
    void Tag(std::uint16_t tag, QByteArrayView value)
    {
        Big(tag);
        Big(std::uint16_t(value.size() + Padding(value.size())));
        Padded(value);
    }
    void Tag(std::uint16_t tag, std::uint32_t value)
    {
        Big(tag);
        Big(std::uint16_t(4));
        Big(value);
    }

private:
    char* at_;
};

qsizetype PaddedSize(qsizetype size)
{
    return size + Padding(size);
}

// One IPv4 end is not enough: if the other is IPv6, both are written as 16-byte addresses.
bool BothIpv4(const Ends& ends)
{
    return Peer::IsMapped(ends.source) && Peer::IsMapped(ends.destination);
}

QByteArrayView AddressBytes(const Peer::Address& address)
{
    return {reinterpret_cast<const char*>(address.data()), qsizetype(address.size())};
}

}  // namespace

// The sizes below must match the writes after them term for term, since the Cursor checks no
// bounds. A tag, option or condition added to one half has to be added to the other.
void AppendPduPacket(QByteArray& out, const Packet& packet, const PduTags& tags, QByteArrayView bytes)
{
    // Four bytes of code and length for each tag, then its padded value; the last 4 are the end
    // tag. Ends take five tags of 8 bytes for IPv4, or two of 20 and three of 8 for IPv6.
    const qsizetype tagsSize = 4 + PaddedSize(tags.dissector.size())
        + (tags.protocolColumn.isEmpty() ? 0 : 4 + PaddedSize(tags.protocolColumn.size()))
        + (!tags.ends                 ? 0
               : BothIpv4(*tags.ends) ? 5 * 8
                                      : 2 * (4 + 16) + 3 * 8)
        + 4;
    const qsizetype dataSize = tagsSize + bytes.size();
    const qsizetype optionsSize = (packet.comment.isEmpty() ? 0 : 4 + PaddedSize(packet.comment.size()))
        + (packet.direction == Direction::Unknown ? 0 : 8) + 4;
    // The 28 are the seven words before the data, the final 4 the repeated length. A 4-byte
    // dissector name, no ends, comment or direction, and 5 bytes of payload give tags 12, data 17
    // padded to 20 and options 4: 28 + 20 + 4 + 4 = 56.
    const qsizetype blockSize = 28 + PaddedSize(dataSize) + optionsSize + 4;
    const qsizetype start = out.size();
    out.resize(start + blockSize);
    // Points into the array, so nothing may resize `out` from here on.
    Cursor at(out.data() + start);
    at.Little(kEnhancedPacket);
    at.Little(std::uint32_t(blockSize));
    at.Little(packet.interface);
    // Microseconds, the resolution an interface has unless it says otherwise.
    at.Little(std::uint32_t(std::uint64_t(packet.usSinceEpoch) >> 32));
    // The cast keeps the low 32 bits; the high ones went just before.
    at.Little(std::uint32_t(std::uint64_t(packet.usSinceEpoch)));
    // Captured and original length, equal because nothing is cut off; neither counts the padding.
    at.Little(std::uint32_t(dataSize));
    at.Little(std::uint32_t(dataSize));
    at.Tag(kTagDissectorName, tags.dissector);
    if (!tags.protocolColumn.isEmpty())
        at.Tag(kTagProtocolColumn, tags.protocolColumn);
    if (tags.ends && BothIpv4(*tags.ends)) {
        at.Tag(kTagIpv4Source, Peer(tags.ends->source, 0).Ipv4());
        at.Tag(kTagIpv4Destination, Peer(tags.ends->destination, 0).Ipv4());
    } else if (tags.ends) {
        at.Tag(kTagIpv6Source, AddressBytes(tags.ends->source));
        at.Tag(kTagIpv6Destination, AddressBytes(tags.ends->destination));
    }
    if (tags.ends) {
        at.Tag(kTagPortType, tags.ends->tcp ? kPortTypeTcp : kPortTypeUdp);
        // Ports go out as 32-bit values, which is what makes each of these tags 8 bytes long.
        at.Tag(kTagSourcePort, tags.ends->sourcePort);
        at.Tag(kTagDestinationPort, tags.ends->destinationPort);
    }
    at.Big(kTagEnd);
    at.Big(std::uint16_t(0));
    at.Padded(bytes);  // the tags are whole words: the data's padding is the bytes'
    if (!packet.comment.isEmpty()) {
        at.Little(kOptionComment);
        at.Little(std::uint16_t(packet.comment.size()));
        at.Padded(packet.comment);
    }
    if (packet.direction != Direction::Unknown) {
        at.Little(kPacketFlags);
        at.Little(std::uint16_t(4));
        // The enumerator's number is written as the flags word itself, so Direction's values are
        // part of the file format.
        at.Little(std::uint32_t(packet.direction));
    }
    at.Little(kOptionEnd);
    at.Little(std::uint16_t(0));
    at.Little(std::uint32_t(blockSize));
    // Catches a size that does not match what was written, but only in builds that keep
    // assertions.
    Q_ASSERT(at.At() == out.data() + out.size());
}

}  // namespace quillon::pcapng

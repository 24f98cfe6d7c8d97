/*
 * Turns MQTT 5 messages into wire bytes and wire bytes back into messages, without touching a
 * socket. Outgoing packets are built by the Make functions from the small Put helpers, with the
 * body's length placed ahead of it. Incoming bytes pile up through Take, and Read cuts one whole
 * packet at a time from them, whose body then goes to the Read function for its type. Those
 * functions parse through a Cursor that remembers a failure, so they can read several fields and
 * check once, and they return nullopt for a body that breaks the format. The only state kept
 * between calls is the reader's buffer and its read position.
 */
#include "fleet/mqtt_packets.h"

#include <QUtf8StringView>

namespace quillon::mqtt {

namespace {

// Property identifiers this client writes or reads.
enum Property : std::uint8_t {
    // Each identifier is below 0x80, so its variable length form is a single byte: the Make
    // functions append it directly, while ReadProperties reads it with Length.
    kPayloadFormat = 0x01,
    kMessageExpiry = 0x02,
    kContentType = 0x03,
    kResponseTopic = 0x08,
    kCorrelationData = 0x09,
    kSubscriptionId = 0x0B,
    kSessionExpiry = 0x11,
    kAssignedClientId = 0x12,
    kServerKeepAlive = 0x13,
    kAuthMethod = 0x15,
    kAuthData = 0x16,
    kRequestProblemInfo = 0x17,
    kWillDelay = 0x18,
    kRequestResponseInfo = 0x19,
    kResponseInfo = 0x1A,
    kServerReference = 0x1C,
    kReasonString = 0x1F,
    kReceiveMaximum = 0x21,
    kTopicAliasMaximum = 0x22,
    kTopicAlias = 0x23,
    kMaximumQos = 0x24,
    kRetainAvailable = 0x25,
    kUserProperty = 0x26,
    kMaximumPacketSize = 0x27,
    kWildcardAvailable = 0x28,
    kSubscriptionIdAvailable = 0x29,
    kSharedAvailable = 0x2A
};

// MQTT's variable length integer: seven bits a byte, lowest first, the top bit set while more
// follow. 321 gives 321 % 128 = 65 with 2 left over, so 0xC1 0x02. Zero still writes one byte,
// which is how an empty property list is said.
void PutLength(QByteArray& out, std::uint32_t length)
{
    do {
        std::uint8_t byte = length % 128;
        length /= 128;
        if (length > 0)
            byte |= 0x80;
        out.append(char(byte));
    } while (length > 0);
}

// Must agree with PutLength byte for byte, since packet sizes are worked out from it before
// anything is written: 127 takes 1 byte, 128 takes 2.
int LengthBytes(std::uint32_t length)
{
    int bytes = 1;
    while (length >= 128) {
        length /= 128;
        ++bytes;
    }
    return bytes;
}

void Put16(QByteArray& out, std::uint16_t value)
{
    out.append(char(value >> 8));
    out.append(char(value & 0xFF));
}

void Put32(QByteArray& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(char((value >> shift) & 0xFF));
}

// Also used for binary fields, which have the same layout. The prefix is 16 bits, so the caller
// must keep the text to 65535 bytes; PublishableTopic tests this for topics.
void PutString(QByteArray& out, QByteArrayView text)
{
    Put16(out, std::uint16_t(text.size()));
    out.append(text.data(), text.size());
}

// The fixed header, then what follows, in one allocation.
QByteArray Packed(std::uint8_t first, const QByteArray& rest)
{
    QByteArray packet;
    packet.reserve(1 + LengthBytes(std::uint32_t(rest.size())) + rest.size());
    packet.append(char(first));
    PutLength(packet, std::uint32_t(rest.size()));
    packet.append(rest);
    return packet;
}

// The type fills the upper four bits and the flags the lower four, so flags must stay below 16.
std::uint8_t First(Type type, std::uint8_t flags = 0)
{
    return std::uint8_t(std::uint8_t(type) << 4 | flags);
}

// Reads what a packet's body holds, each read failing once past its end;
// after a failure every read fails.
class Cursor {
public:
    // Holds a view, not a copy: the bytes must outlive the cursor and every view that Bytes or
    // Rest returns.
    explicit Cursor(QByteArrayView bytes) : bytes_(bytes) {}
    bool Ok() const { return ok_; }
    bool AtEnd() const { return at_ >= bytes_.size(); }
    qsizetype Left() const { return bytes_.size() - at_; }

    std::uint8_t Byte()
    {
        if (!Has(1))
            return 0;
        return std::uint8_t(bytes_[at_++]);
    }
    std::uint16_t Two()
    {
        if (!Has(2))
            return 0;
        const auto value = std::uint16_t(std::uint8_t(bytes_[at_]) << 8 | std::uint8_t(bytes_[at_ + 1]));
        at_ += 2;
        return value;
    }
    // Two reads of 16 bits, high half first. If either fails the value is meaningless, and only Ok
    // tells.
    std::uint32_t Four()
    {
        const std::uint32_t high = Two();
        return high << 16 | Two();
    }
    std::uint32_t Length()
    {
        std::uint32_t value = 0;
        // Four bytes at most, at shifts 0, 7, 14 and 21; a fourth byte that still announces
        // another fails the cursor. Running out of bytes ends the loop too, as Byte then returns
        // 0, so a result counts only when Ok holds.
        for (int shift = 0; shift < 28; shift += 7) {
            const std::uint8_t byte = Byte();
            value |= std::uint32_t(byte & 0x7F) << shift;
            if ((byte & 0x80) == 0)
                return value;
        }
        ok_ = false;
        return 0;
    }
    QByteArrayView Bytes(qsizetype count)
    {
        if (!Has(count))
            return {};
        const QByteArrayView part = bytes_.sliced(at_, count);
        at_ += count;
        return part;
    }
    QByteArray Binary() { return Bytes(Two()).toByteArray(); }
    QByteArray Text()
    {
        // Text that is not UTF-8 or holds a null character fails the cursor but is still returned,
        // so callers must look at Ok before using it.
        const QByteArrayView text = Bytes(Two());
        if (!QUtf8StringView(text).isValidUtf8() || text.contains('\0'))
            ok_ = false;
        return text.toByteArray();
    }
    QByteArrayView Rest() { return Bytes(Left()); }
    void Fail() { ok_ = false; }

private:
    bool Has(qsizetype count)
    {
        // The one place that checks bounds. A failed read does not move the position, so AtEnd may
        // stay false after a failure and loops must test Ok as well.
        if (ok_ && count >= 0 && count <= Left())
            return true;
        ok_ = false;
        return false;
    }

    QByteArrayView bytes_;
    qsizetype at_ = 0;
    bool ok_ = true;
};

// What a packet's properties say that this client keeps; every other
// property is read past, and one no standard names fails the packet.
struct Properties {
    // The optionals keep "not sent" apart from a value of zero, so that ReadConnack can fill in
    // defaults for what is absent and still reject a zero that was sent.
    std::optional<std::uint16_t> receiveMaximum;
    std::optional<std::uint32_t> maximumPacketBytes;
    std::optional<std::uint8_t> maximumQos;
    std::optional<bool> retainAvailable;
    std::optional<std::uint16_t> serverKeepAliveS;
    // Only the presence of an alias matters, as ReadPublish turns down a message that has one.
    bool topicAlias = false;
    QByteArray reasonString;
    QByteArray responseTopic;
    QByteArray correlation;
    QList<QPair<QByteArray, QByteArray>> userProperties;
};

bool ReadProperties(Cursor& cursor, Properties& properties)
{
    const std::uint32_t length = cursor.Length();
    // A second cursor over just the declared bytes keeps a property from reading into what
    // follows, such as a PUBLISH's payload. If the declared length runs past the body, the outer
    // cursor fails.
    Cursor inside(cursor.Bytes(length));
    if (!cursor.Ok())
        return false;
    while (inside.Ok() && !inside.AtEnd()) {
        switch (inside.Length()) {
        // Properties carry no length of their own, so even an ignored one must be read at its
        // exact width, or the next identifier would be taken from the middle of a value.
        case kPayloadFormat:
        case kRequestProblemInfo:
        case kRequestResponseInfo:
        case kWildcardAvailable:
        case kSubscriptionIdAvailable:
        case kSharedAvailable: inside.Byte(); break;
        case kMaximumQos: properties.maximumQos = inside.Byte(); break;
        case kRetainAvailable: properties.retainAvailable = inside.Byte() != 0; break;
        case kTopicAliasMaximum: inside.Two(); break;
        case kTopicAlias:
            inside.Two();
            properties.topicAlias = true;
            break;
        case kReceiveMaximum: properties.receiveMaximum = inside.Two(); break;
        case kServerKeepAlive: properties.serverKeepAliveS = inside.Two(); break;
        case kMessageExpiry:
        case kSessionExpiry:
        case kWillDelay: inside.Four(); break;
        case kMaximumPacketSize: properties.maximumPacketBytes = inside.Four(); break;
        case kSubscriptionId: inside.Length(); break;
        case kContentType:
        case kAssignedClientId:
        case kAuthMethod:
        case kResponseInfo:
        case kServerReference: inside.Text(); break;
        case kReasonString: properties.reasonString = inside.Text(); break;
        case kResponseTopic: properties.responseTopic = inside.Text(); break;
        case kCorrelationData: properties.correlation = inside.Binary(); break;
        case kAuthData: inside.Binary(); break;
        // May occur many times; the pairs are kept in the order they came, repeated names
        // included.
        case kUserProperty: {
            QByteArray name = inside.Text();
            properties.userProperties.append({std::move(name), inside.Text()});
            break;
        }
        // An unknown identifier has an unknown width, so nothing after it could be read.
        default: inside.Fail();
        }
    }
    return inside.Ok();
}

// A reason code and properties, both left out when the reason is success
// and there are none.
bool ReadReason(Cursor& cursor, std::uint8_t& code, Properties& properties)
{
    // With nothing left, `code` keeps the value the caller gave it. A code may also stand alone,
    // without even a property length.
    if (cursor.AtEnd())
        return true;
    code = cursor.Byte();
    return cursor.AtEnd() || ReadProperties(cursor, properties);
}

// The bytes of a PUBLISH's properties, and of all that follows its length.
struct PublishLengths {
    qsizetype properties;
    qsizetype rest;
};

// MakePublish writes these lengths ahead of the contents, so any field added there must be counted
// here too. A property costs 1 byte of identifier and 2 for each length prefix: 3 for the response
// topic and correlation, 5 for a name and value. A 3-byte topic at QoS 1 with no properties and a
// 5-byte payload gives 2 + 3 + 2 + 1 + 0 + 5 = 13.
PublishLengths LengthsOf(const MqttMessage& message)
{
    qsizetype properties = 0;
    if (!message.responseTopic.isEmpty())
        properties += 3 + message.responseTopic.size();
    if (!message.correlation.isEmpty())
        properties += 3 + message.correlation.size();
    for (const auto& [name, value] : message.userProperties)
        properties += 5 + name.size() + value.size();
    return {properties,
            2 + message.topic.size() + (message.qos > 0 ? 2 : 0) + LengthBytes(std::uint32_t(properties)) + properties
                + message.payload.size()};
}

}  // namespace

QByteArray Reason(std::uint8_t code)
{
    switch (code) {
    case 0x00: return "success";
    case 0x04: return "disconnect with will message";
    case 0x10: return "no matching subscribers";
    case 0x80: return "unspecified error";
    case 0x81: return "malformed packet";
    case 0x82: return "protocol error";
    case 0x83: return "implementation specific error";
    case 0x84: return "unsupported protocol version";
    case 0x85: return "client identifier not valid";
    case 0x86: return "bad user name or password";
    case 0x87: return "not authorized";
    case 0x88: return "server unavailable";
    case 0x89: return "server busy";
    case 0x8A: return "banned";
    case 0x8B: return "server shutting down";
    case 0x8C: return "bad authentication method";
    case 0x8D: return "keep alive timeout";
    case 0x8E: return "session taken over";
    case 0x8F: return "topic filter invalid";
    case 0x90: return "topic name invalid";
    case 0x93: return "receive maximum exceeded";
    case 0x94: return "topic alias invalid";
    case 0x95: return "packet too large";
    case 0x96: return "message rate too high";
    case 0x97: return "quota exceeded";
    case 0x98: return "administrative action";
    case 0x99: return "payload format invalid";
    case 0x9A: return "retain not supported";
    case 0x9B: return "QoS not supported";
    case 0x9C: return "use another server";
    case 0x9D: return "server moved";
    case 0x9E: return "shared subscriptions not supported";
    case 0x9F: return "connection rate exceeded";
    case 0xA0: return "maximum connect time";
    case 0xA1: return "subscription identifiers not supported";
    case 0xA2: return "wildcard subscriptions not supported";
    // Codes without a name are shown as two hex digits, so 5 becomes "reason code 0x05".
    default: return "reason code 0x" + QByteArray::number(code, 16).rightJustified(2, '0');
    }
}

QByteArray MakeConnect(const Connect& connect)
{
    QByteArray rest;
    PutString(rest, "MQTT");
    rest.append(char(5));
    const bool will = !connect.willTopic.isEmpty();
    std::uint8_t flags = 0x02;  // a clean start: nothing of an earlier session is wanted
    if (!connect.user.isEmpty())
        flags |= 0x80;
    // Goes by hasPassword rather than by the text, so an empty password can still be sent.
    if (connect.hasPassword)
        flags |= 0x40;
    if (will)
        flags |= 0x20 | 0x08 | 0x04;  // retained, at QoS 1
    // These flags tell the broker which fields follow, so the conditions below must match those
    // above. User, password and will together give 0x02 | 0x80 | 0x40 | 0x2C = 0xEE.
    rest.append(char(flags));
    Put16(rest, connect.keepAliveS);
    QByteArray properties;
    // Zero means no limit is announced; the property is left out, as MQTT does not allow it to be
    // zero.
    if (connect.maximumPacketBytes != 0) {
        properties.append(char(kMaximumPacketSize));
        Put32(properties, connect.maximumPacketBytes);
    }
    PutLength(rest, std::uint32_t(properties.size()));
    rest.append(properties);
    // MQTT fixes the order from here: client id, will properties, will topic, will payload, user,
    // password. An empty client id is still written, as a zero length.
    PutString(rest, connect.clientId);
    if (will) {
        // The will has a property list of its own, empty here, which must come before its topic.
        PutLength(rest, 0);
        PutString(rest, connect.willTopic);
        PutString(rest, connect.willPayload);
    }
    if (!connect.user.isEmpty())
        PutString(rest, connect.user);
    if (connect.hasPassword)
        PutString(rest, connect.password);
    return Packed(First(Type::Connect), rest);
}

// The whole size on the wire, fixed header included, found without building the packet. The 13
// bytes of the example at LengthsOf make 1 + 1 + 13 = 15.
qsizetype PublishBytes(const MqttMessage& message)
{
    const qsizetype rest = LengthsOf(message).rest;
    return 1 + LengthBytes(std::uint32_t(rest)) + rest;
}

// Appends straight into one buffer of the exact size rather than going through Packed, which would
// copy the payload once more. `id` is ignored at QoS 0; above that it must not be 0.
QByteArray MakePublish(const MqttMessage& message, std::uint16_t id)
{
    const auto [propertyBytes, restBytes] = LengthsOf(message);
    QByteArray packet;
    packet.reserve(PublishBytes(message));
    // QoS sits in bits 1 and 2 and retain in bit 0, so a retained message at QoS 1 has flags 0x03.
    std::uint8_t flags = std::uint8_t(message.qos << 1);
    if (message.retained)
        flags |= 0x01;
    packet.append(char(First(Type::Publish, flags)));
    PutLength(packet, std::uint32_t(restBytes));
    PutString(packet, message.topic);
    if (message.qos > 0)
        Put16(packet, id);
    PutLength(packet, std::uint32_t(propertyBytes));
    if (!message.responseTopic.isEmpty()) {
        packet.append(char(kResponseTopic));
        PutString(packet, message.responseTopic);
    }
    if (!message.correlation.isEmpty()) {
        packet.append(char(kCorrelationData));
        PutString(packet, message.correlation);
    }
    for (const auto& [name, value] : message.userProperties) {
        packet.append(char(kUserProperty));
        PutString(packet, name);
        PutString(packet, value);
    }
    // The payload has no length prefix: it is whatever remains of the packet, so it must come
    // last.
    packet.append(message.payload);
    return packet;
}

// Leaving out the reason code and properties means success.
QByteArray MakePuback(std::uint16_t id)
{
    QByteArray rest;
    Put16(rest, id);
    return Packed(First(Type::Puback), rest);
}

QByteArray MakeSubscribe(std::uint16_t id, const QByteArray& filter, int qos)
{
    QByteArray rest;
    Put16(rest, id);
    PutLength(rest, 0);
    PutString(rest, filter);
    // The options byte: QoS in the low two bits, the rest zero, so `qos` must be 0 to 2.
    rest.append(char(qos));
    // MQTT demands the flags 0x02 on a SUBSCRIBE; a broker treats others as malformed.
    return Packed(First(Type::Subscribe, 0x02), rest);
}

QByteArray MakePingreq()
{
    return Packed(First(Type::Pingreq), {});
}

// The code decides the fate of the will: 0x00 makes the broker discard it, 0x04 has it published.
QByteArray MakeDisconnect(std::uint8_t reasonCode)
{
    QByteArray rest;
    rest.append(char(reasonCode));
    PutLength(rest, 0);
    return Packed(First(Type::Disconnect), rest);
}

bool PublishableTopic(QByteArrayView topic)
{
    // The limit is in bytes, not characters, as it comes from the 16-bit length prefix. Wildcards
    // belong to subscription filters only.
    return !topic.isEmpty() && topic.size() <= 65535 && !topic.contains('+') && !topic.contains('#')
        && !topic.contains('\0') && QUtf8StringView(topic).isValidUtf8();
}

// Bytes already read are dropped here rather than in Read, so several packets arriving together
// cost one move of the remainder instead of one for each packet.
void PacketReader::Take(QByteArrayView bytes)
{
    if (start_ == pending_.size()) {
        pending_.clear();
        start_ = 0;
    } else if (start_ > 0) {
        pending_.remove(0, start_);
        start_ = 0;
    }
    pending_.append(bytes.data(), bytes.size());
}

void PacketReader::Clear()
{
    pending_.clear();
    start_ = 0;
}

// Call again after each Packet until it says NeedMore. The position moves only when a whole packet
// is handed out, so an incomplete one is parsed from its start next time, and TooLarge or
// Malformed comes back on every call until Clear.
PacketReader::Next PacketReader::Read(Packet& packet)
{
    const qsizetype left = pending_.size() - start_;
    if (left == 0)
        return Next::NeedMore;
    const char* bytes = pending_.constData() + start_;
    std::uint32_t length = 0;
    qsizetype at = 1;
    for (int shift = 0;; shift += 7) {
        // Tested before asking for more bytes: four length bytes that all announce another are
        // already malformed.
        if (shift >= 28)
            return Next::Malformed;
        if (at >= left)
            return Next::NeedMore;
        const auto byte = std::uint8_t(bytes[at++]);
        length |= std::uint32_t(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0)
            break;
    }
    // Judged on the header alone, before the body is waited for, so an oversized packet is not
    // gathered first. The header counts: with a maximum of 1048576, a length of 1048572 after 4
    // header bytes just fits, and 1048573 does not. The sum is made in 64 bits so that it cannot
    // wrap.
    if (std::uint64_t(at) + length > maximum_)
        return Next::TooLarge;
    if (left - at < qsizetype(length))
        return Next::NeedMore;
    const auto first = std::uint8_t(bytes[0]);
    if ((first >> 4) == 0)
        return Next::Malformed;
    packet.type = Type(first >> 4);
    packet.flags = first & 0x0F;
    // A copy, so the packet stays valid when Take or Clear changes the buffer.
    packet.body = QByteArray(bytes + at, length);
    start_ += at + length;
    return Next::Packet;
}

std::optional<Connack> ReadConnack(const Packet& packet)
{
    Cursor cursor(packet.body);
    Connack connack;
    const std::uint8_t flags = cursor.Byte();
    connack.sessionPresent = (flags & 0x01) != 0;
    connack.reasonCode = cursor.Byte();
    // A broker of MQTT 3.1.1 refuses version 5 with a CONNACK of its own
    // version, which has no properties.
    Properties properties;
    // Bits other than the lowest are reserved and must be zero. Properties may be missing
    // altogether, but bytes left over after them are an error.
    if (!cursor.Ok() || (flags & 0xFE) != 0 || (!cursor.AtEnd() && !ReadProperties(cursor, properties))
        || !cursor.AtEnd())
        return std::nullopt;
    // An absent property means the default MQTT gives it: 65535 messages, QoS 2, retain available.
    // For the packet size, 0 stands for no limit named.
    connack.receiveMaximum = properties.receiveMaximum.value_or(65535);
    // A window of zero would let no QoS 1 message out, and MQTT forbids it.
    if (connack.receiveMaximum == 0)
        return std::nullopt;
    connack.maximumPacketBytes = properties.maximumPacketBytes.value_or(0);
    connack.maximumQos = properties.maximumQos.value_or(2);
    connack.retainAvailable = properties.retainAvailable.value_or(true);
    connack.serverKeepAliveS = properties.serverKeepAliveS;
    connack.reasonString = properties.reasonString;
    return connack;
}

std::optional<Publish> ReadPublish(const Packet& packet)
{
    Cursor cursor(packet.body);
    Publish publish;
    publish.message.qos = (packet.flags >> 1) & 0x03;
    publish.message.retained = (packet.flags & 0x01) != 0;
    publish.message.topic = cursor.Text();
    // Two bits can hold 3, but there is no such QoS.
    if (publish.message.qos == 3)
        return std::nullopt;
    if (publish.message.qos > 0) {
        publish.id = cursor.Two();
        // MQTT never uses 0 as an id. This also catches a body that ends too early, since a failed
        // read returns 0.
        if (publish.id == 0)
            return std::nullopt;
    }
    Properties properties;
    // A topic that failed to read is caught here too, as the cursor stays failed.
    if (!ReadProperties(cursor, properties) || !cursor.Ok())
        return std::nullopt;
    // This client allows no topic alias: a topic must be there.
    if (properties.topicAlias || publish.message.topic.isEmpty())
        return std::nullopt;
    publish.message.responseTopic = properties.responseTopic;
    publish.message.correlation = properties.correlation;
    publish.message.userProperties = properties.userProperties;
    // All that is left, possibly nothing: an empty payload is valid. It is copied, so the message
    // can outlive the packet.
    publish.message.payload = cursor.Rest().toByteArray();
    return publish;
}

std::optional<Acknowledgement> ReadPuback(const Packet& packet)
{
    Cursor cursor(packet.body);
    Acknowledgement acknowledgement;
    acknowledgement.id = cursor.Two();
    Properties properties;
    // The id is checked first, as ReadReason would take a cursor at its end for success. Two bytes
    // of id alone are a complete PUBACK.
    if (!cursor.Ok() || !ReadReason(cursor, acknowledgement.reasonCode, properties) || !cursor.AtEnd())
        return std::nullopt;
    return acknowledgement;
}

// An empty body is valid and leaves the reason code as Disconnect sets it up.
std::optional<Disconnect> ReadDisconnect(const Packet& packet)
{
    Cursor cursor(packet.body);
    Disconnect disconnect;
    Properties properties;
    if (!ReadReason(cursor, disconnect.reasonCode, properties) || !cursor.AtEnd())
        return std::nullopt;
    disconnect.reasonString = properties.reasonString;
    return disconnect;
}

}  // namespace quillon::mqtt

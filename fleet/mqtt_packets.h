#pragma once

#include "fleet/publish_queue.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <optional>

namespace quillon {

// MQTT 5 as this client speaks it, as bytes: the packets it sends made,
// and those a broker sends read, with no I/O. What a broker sends is read
// with every length checked against what is there.
namespace mqtt {

enum class Type : std::uint8_t {
    Connect = 1,
    Connack = 2,
    Publish = 3,
    Puback = 4,
    Pubrec = 5,
    Pubrel = 6,
    Pubcomp = 7,
    Subscribe = 8,
    Suback = 9,
    Unsubscribe = 10,
    Unsuback = 11,
    Pingreq = 12,
    Pingresp = 13,
    Disconnect = 14,
    Auth = 15
};

// Reason codes this client acts on; Reason names every code.
namespace reason {
inline constexpr std::uint8_t kSuccess = 0x00;
inline constexpr std::uint8_t kDisconnectWithWill = 0x04;
inline constexpr std::uint8_t kMalformed = 0x81;
inline constexpr std::uint8_t kProtocolError = 0x82;
inline constexpr std::uint8_t kBadUserNameOrPassword = 0x86;
inline constexpr std::uint8_t kNotAuthorized = 0x87;
inline constexpr std::uint8_t kServerUnavailable = 0x88;
inline constexpr std::uint8_t kServerBusy = 0x89;
inline constexpr std::uint8_t kPacketTooLarge = 0x95;
inline constexpr std::uint8_t kQuotaExceeded = 0x97;
inline constexpr std::uint8_t kConnectionRateExceeded = 0x9F;
}  // namespace reason

// A reason code in the standard's words, lower case, as a line reads it.
QByteArray Reason(std::uint8_t code);

struct Connect {
    QByteArray clientId;
    std::uint16_t keepAliveS = 0;
    QByteArray user {};
    QByteArray password {};
    bool hasPassword = false;
    // No will when the topic is empty; it goes at QoS 1, retained.
    QByteArray willTopic {};
    QByteArray willPayload {};
    // The largest packet the client takes; the broker sends none larger.
    std::uint32_t maximumPacketBytes = 0;
};
QByteArray MakeConnect(const Connect& connect);

// `id` is 0 at QoS 0.
QByteArray MakePublish(const MqttMessage& message, std::uint16_t id);
// How long MakePublish's packet for `message` is, without making it.
qsizetype PublishBytes(const MqttMessage& message);
QByteArray MakePuback(std::uint16_t id);
QByteArray MakeSubscribe(std::uint16_t id, const QByteArray& filter, int qos);
QByteArray MakePingreq();
QByteArray MakeDisconnect(std::uint8_t reasonCode);

// Whether MQTT lets a message be published on `topic`: UTF-8 without NUL,
// no wildcard, at most 65,535 bytes.
bool PublishableTopic(QByteArrayView topic);

// One whole packet from the broker: its type, the low four bits of its
// first byte, and what follows its length.
struct Packet {
    Type type;
    std::uint8_t flags;
    QByteArray body;
};

// Cuts the broker's byte stream into packets, as they come in pieces of
// any size.
class PacketReader {
public:
    explicit PacketReader(std::uint32_t maximumPacketBytes) : maximum_(maximumPacketBytes) {}
    void Take(QByteArrayView bytes);
    enum class Next { Packet, NeedMore, Malformed, TooLarge };
    // The next whole packet into `packet`, or why there is none.
    Next Read(Packet& packet);
    void Clear();

private:
    std::uint32_t maximum_;
    // Bytes from `start_` on are not read yet: many small packets in one
    // read are taken without moving the rest each time.
    QByteArray pending_;
    qsizetype start_ = 0;
};

struct Connack {
    bool sessionPresent = false;
    std::uint8_t reasonCode = 0;
    // What the broker allows, where it said; the standard's defaults otherwise.
    std::uint16_t receiveMaximum = 65535;
    std::uint32_t maximumPacketBytes = 0;
    std::uint8_t maximumQos = 2;
    bool retainAvailable = true;
    std::optional<std::uint16_t> serverKeepAliveS;
    QByteArray reasonString;
};
std::optional<Connack> ReadConnack(const Packet& packet);

struct Publish {
    MqttMessage message;
    std::uint16_t id = 0;
};
std::optional<Publish> ReadPublish(const Packet& packet);

struct Acknowledgement {
    std::uint16_t id = 0;
    std::uint8_t reasonCode = 0;
};
std::optional<Acknowledgement> ReadPuback(const Packet& packet);

struct Disconnect {
    std::uint8_t reasonCode = 0;
    QByteArray reasonString;
};
std::optional<Disconnect> ReadDisconnect(const Packet& packet);

}  // namespace mqtt

}  // namespace quillon

#pragma once

#include "forwarding/peer.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <optional>

namespace quillon::pcapng {

// Blocks of a pcapng file (little-endian, options padded to 32 bits), as
// Wireshark and tshark read them.

// Packets on this link type carry one "exported PDU": a few tags naming the
// dissector and the addresses, then the bytes themselves. It lets one file
// hold both the network's datagrams, with their addresses and ports, and
// the serial line's bytes, each dissected as what it is rather than as
// frames of a link that is not there.
constexpr std::uint16_t kLinkTypeExportedPdu = 252;

enum class Direction : std::uint32_t { Unknown = 0, Inbound = 1, Outbound = 2 };

// `comment`, if any, is the file's own (Wireshark's capture properties).
void AppendSectionHeader(QByteArray& out, QByteArrayView application, QByteArrayView comment = {});
void AppendInterface(QByteArray& out, std::uint16_t linkType, QByteArrayView name, QByteArrayView description);

// The tags an exported PDU starts with. Addresses in IPv6's form: when
// both are IPv4 as IPv6 maps it, they are written as IPv4's.
struct Ends {
    Peer::Address source {};
    std::uint16_t sourcePort = 0;
    Peer::Address destination {};
    std::uint16_t destinationPort = 0;
    bool tcp = false;  // else UDP
};
struct PduTags {
    QByteArrayView dissector;  // a name Wireshark registers, e.g. "data-text-lines"
    QByteArrayView protocolColumn {};  // what the Protocol column shows, if not the dissector's own
    std::optional<Ends> ends {};
};

struct Packet {
    std::uint32_t interface = 0;
    std::int64_t usSinceEpoch = 0;
    Direction direction = Direction::Unknown;
    QByteArrayView comment {};
};
// A packet of one exported PDU: the tags, then `bytes`. Written in one go:
// a capture writes three or four for every round trip.
void AppendPduPacket(QByteArray& out, const Packet& packet, const PduTags& tags, QByteArrayView bytes);

}  // namespace quillon::pcapng

#pragma once

#include <QMetaType>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>

namespace quillon {

// A controller's address and port. Kept as numbers: every datagram carries
// one, and only people need the text. An address is kept in IPv6's form;
// an IPv4 address as IPv6 maps it (::ffff:a.b.c.d), which is how a socket
// of both families gives it, and is shown as the IPv4 address it carries.
struct Peer {
    using Address = std::array<std::uint8_t, 16>;

    Address address = Mapped(0);
    std::uint16_t port = 0;
    // The TCP connection the controller speaks on, numbered from 1 for the
    // run; 0 for a controller that sends datagrams.
    std::uint32_t connection = 0;

    constexpr Peer() = default;
    // An IPv4 peer, its address in host byte order.
    constexpr Peer(std::uint32_t ipv4, std::uint16_t onPort, std::uint32_t onConnection = 0)
        : address(Mapped(ipv4)), port(onPort), connection(onConnection)
    {
    }
    constexpr Peer(const Address& at, std::uint16_t onPort, std::uint32_t onConnection = 0)
        : address(at), port(onPort), connection(onConnection)
    {
    }

    bool operator==(const Peer&) const = default;

    // `ipv4` (host byte order) as IPv6 maps it.
    static constexpr Address Mapped(std::uint32_t ipv4)
    {
        return {0,
                0,
                0,
                0,
                0,
                0,
                0,
                0,
                0,
                0,
                0xff,
                0xff,
                std::uint8_t(ipv4 >> 24),
                std::uint8_t(ipv4 >> 16),
                std::uint8_t(ipv4 >> 8),
                std::uint8_t(ipv4)};
    }
    static constexpr bool IsMapped(const Address& address)
    {
        for (std::size_t i = 0; i < 10; ++i)
            if (address[i] != 0)
                return false;
        return address[10] == 0xff && address[11] == 0xff;
    }
    bool IsIpv4() const { return IsMapped(address); }
    // The IPv4 address in host byte order; 0 for an IPv6 peer.
    std::uint32_t Ipv4() const
    {
        return IsIpv4() ? std::uint32_t(address[12]) << 24 | std::uint32_t(address[13]) << 16
                | std::uint32_t(address[14]) << 8 | address[15]
                        : 0;
    }
    // No address at all: 0.0.0.0 or ::, as a peer not yet known has.
    bool Unspecified() const { return address == Address {} || address == Mapped(0); }

    // The traffic monitor's console, a controller of its own inside the
    // program: no datagram can come from address 127.0.0.0 and port 0.
    static constexpr Peer Console() { return {0x7f000000u, 0}; }
    bool IsConsole() const { return *this == Console(); }
    // Requesters over the MQTT broker, queued one at a time by the program
    // and answered there; no datagram comes from port 1 of 127.0.0.0 either.
    static constexpr Peer Broker() { return {0x7f000000u, 1}; }
    // The console or the broker: sent nothing on the network, and let in by
    // whoever could reach them.
    bool IsInside() const { return IsConsole() || *this == Broker(); }

    // The address as text: "10.0.0.5" for IPv4, "2001:db8::5" for IPv6.
    QString Host() const;
    bool OnConnection() const { return connection != 0; }
    // "10.0.0.5:5000", "[2001:db8::5]:5000", with "/tcp" after on a
    // connection; "console" or "mqtt".
    QString ToString() const;
    // The same text written at `at`, which has room for kTextRoom
    // characters; returns where it ends. For writers of many lines, such as
    // a traffic log.
    static constexpr int kTextRoom = 52;
    char* WriteText(char* at) const;
};

// A host as written before ":port": an IPv6 address in brackets, or its
// port would read as part of it.
QString HostBeforePort(const QString& host);

}  // namespace quillon

Q_DECLARE_METATYPE(quillon::Peer)

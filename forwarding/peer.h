#pragma once

#include <QMetaType>
#include <QString>

#include <cstdint>

namespace quillon {

// A controller's IPv4 address (host byte order) and port. Kept as numbers:
// every datagram carries one, and only people need the text.
struct Peer {
    std::uint32_t address = 0;
    std::uint16_t port = 0;
    // The TCP connection the controller speaks on, numbered from 1 for the
    // run; 0 for a controller that sends datagrams.
    std::uint32_t connection = 0;

    bool operator==(const Peer&) const = default;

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

    // The address in dotted-decimal form, "10.0.0.5".
    QString Host() const;
    bool OnConnection() const { return connection != 0; }
    // "10.0.0.5:5000", "10.0.0.5:5000/tcp" on a connection, "console" or
    // "mqtt".
    QString ToString() const;
    // The same text written at `at`, which has room for kTextRoom
    // characters; returns where it ends. For writers of many lines, such as
    // a traffic log.
    static constexpr int kTextRoom = 25;
    char* WriteText(char* at) const;
};

}  // namespace quillon

Q_DECLARE_METATYPE(quillon::Peer)

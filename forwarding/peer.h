#pragma once

#include <QMetaType>
#include <QString>

#include <cstdint>

namespace quillon {

// A controller's IPv4 address (host byte order) and UDP port. Kept as
// numbers: every datagram carries one, and only people need the text.
struct Peer {
    std::uint32_t address = 0;
    std::uint16_t port = 0;

    bool operator==(const Peer&) const = default;

    // The traffic monitor's console, a controller of its own inside the
    // program: no datagram can come from address 127.0.0.0 and port 0.
    static constexpr Peer Console() { return {0x7f000000u, 0}; }
    bool IsConsole() const { return *this == Console(); }

    // The address in dotted-decimal form, "10.0.0.5".
    QString Host() const;
    // "10.0.0.5:5000".
    QString ToString() const;
};

}  // namespace quillon

Q_DECLARE_METATYPE(quillon::Peer)

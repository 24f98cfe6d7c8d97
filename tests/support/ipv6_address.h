#pragma once

#include "forwarding/peer.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace quillon::test {

// An IPv6 address from its eight groups, the missing ones zero.
inline Peer::Address Ipv6(std::initializer_list<std::uint16_t> groups)
{
    Peer::Address address {};
    std::size_t i = 0;
    for (const std::uint16_t group : groups) {
        address[i++] = std::uint8_t(group >> 8);
        address[i++] = std::uint8_t(group);
    }
    return address;
}

}  // namespace quillon::test

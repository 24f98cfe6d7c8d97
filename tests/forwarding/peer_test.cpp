// A peer as people read it: IPv4 in dotted decimal whichever family it came
// in, IPv6 in its shortest form, in brackets before a port.
#include "forwarding/peer.h"
#include "tests/support/ipv6_address.h"

#include <gtest/gtest.h>

namespace quillon::test {
namespace {

TEST(PeerText, EachFamilyInItsOwnForm)
{
    const struct {
        Peer peer;
        const char* host;
        const char* text;
    } cases[] = {
        {Peer {0x0a000005, 5000}, "10.0.0.5", "10.0.0.5:5000"},
        {Peer {0xc0a80101, 40000, 3}, "192.168.1.1", "192.168.1.1:40000/tcp"},
        {Peer {Peer::Mapped(0x7f000001), 7}, "127.0.0.1", "127.0.0.1:7"},
        {Peer {Ipv6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 5}), 5000}, "2001:db8::5", "[2001:db8::5]:5000"},
        {Peer {Ipv6({0, 0, 0, 0, 0, 0, 0, 1}), 1, 2}, "::1", "[::1]:1/tcp"},
        {Peer {Ipv6({}), 9}, "::", "[::]:9"},
        {Peer {Ipv6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 0}), 9}, "2001:db8::", "[2001:db8::]:9"},
        // One zero group stays; of two equal runs the first is shortened.
        {Peer {Ipv6({0x2001, 0xdb8, 0, 1, 1, 1, 1, 1}), 9}, "2001:db8:0:1:1:1:1:1", "[2001:db8:0:1:1:1:1:1]:9"},
        {Peer {Ipv6({0x2001, 0, 0, 1, 0, 0, 1, 0xabcd}), 9}, "2001::1:0:0:1:abcd", "[2001::1:0:0:1:abcd]:9"},
        {Peer {Ipv6({1, 0, 0, 2, 0, 0, 0, 3}), 9}, "1:0:0:2::3", "[1:0:0:2::3]:9"},
        {Peer {Ipv6({0xfe80, 0, 0, 0, 0x1ff, 0xfe23, 0x4567, 0x890a}), 65535, 4294967295u}, "fe80::1ff:fe23:4567:890a",
         "[fe80::1ff:fe23:4567:890a]:65535/tcp"},
        {Peer {Ipv6({0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff}), 65535, 1},
         "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "[ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff]:65535/tcp"},
        {Peer::Console(), "127.0.0.0", "console"},
        {Peer::Broker(), "127.0.0.0", "mqtt"},
    };
    for (const auto& [peer, host, text] : cases) {
        EXPECT_EQ(peer.Host(), QLatin1StringView(host));
        EXPECT_EQ(peer.ToString(), QLatin1StringView(text));
        // The row of all ffff groups is the longest here: 39 characters of address, 2 brackets,
        // ":65535" and "/tcp" make 51.
        EXPECT_LE(peer.ToString().size(), Peer::kTextRoom) << text;
    }
}

TEST(PeerFamily, AMappedAddressIsTheIpv4ItCarries)
{
    // Both forms must compare equal, or one sender would count as two peers depending on the
    // family its datagram came in.
    EXPECT_EQ(Peer(0x0a000005, 1), Peer(Peer::Mapped(0x0a000005), 1));
    EXPECT_EQ(Peer(0x0a000005, 1).Ipv4(), 0x0a000005u);
    EXPECT_EQ(Peer(Ipv6({0x2001, 0xdb8, 0, 0, 0, 0, 0x0a00, 5}), 1).Ipv4(), 0u);
    EXPECT_TRUE(Peer().Unspecified());
    // The port plays no part: an all-zero address is unspecified even with port 5.
    EXPECT_TRUE(Peer(Ipv6({}), 5).Unspecified());
    EXPECT_FALSE(Peer(Ipv6({0, 0, 0, 0, 0, 0, 0, 1}), 5).Unspecified());
    EXPECT_FALSE(Peer(0x7f000001, 5).Unspecified());
}

}  // namespace
}  // namespace quillon::test

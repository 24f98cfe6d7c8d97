/*
 * Drives a FakeBridge with controller datagrams and device bytes, and checks what reaches the
 * serial line, where answers go and what the events report. A datagram from an admitted sender
 * first moves the answer destination, then its text up to the first carriage return is written, or
 * waits while the line is held. The tests follow this path through closed ports, refused senders,
 * held lines, timeouts and closed connections. Two more tables check the allow list behind the
 * refusals: which addresses a prefix covers and which texts parse as one.
 */
#include "forwarding/framing.h"
#include "tests/forwarding/fake_ports.h"
#include "tests/support/ipv6_address.h"
#include "tests/support/named_row.h"

#include <gtest/gtest.h>

namespace quillon::test {
namespace {

struct CutCase : NamedRow {
    QByteArray datagram;
    // Empty when the datagram holds no complete command, in which case nothing may be written.
    QByteArray toDevice;
};

class CommandCut : public ::testing::TestWithParam<CutCase> {};

TEST_P(CommandCut, DeviceGetsTextThroughFirstCarriageReturnAndTheEventsSayWhat)
{
    FakeBridge bridge;
    bridge.Receive(GetParam().datagram);
    EXPECT_EQ(bridge.serial.written, GetParam().toDevice);
    EXPECT_EQ(bridge.events.commands, GetParam().toDevice);
    EXPECT_EQ(bridge.events.lastDatagram, GetParam().datagram);
    // Cutting the stored datagram again must give the bytes that were written, so a reader of
    // lastDatagram can tell the command from the rest.
    EXPECT_EQ(CommandText(bridge.events.lastDatagram), GetParam().toDevice);
}

// The carriage return is byte 2048, so losing even one byte of the datagram would leave no command
// at all.
QByteArray Long2048WithCrAtEnd()
{
    QByteArray bytes(2047, 'x');
    return bytes + '\r';
}

// A zero byte ends the text: in "AB\0C\r" the carriage return comes after it and is not found, so
// nothing is written, while in "AB\r\0C" the command is already complete. A line feed ends nothing
// and is passed on when it comes before the carriage return. The explicit lengths keep the zero
// bytes in the arrays.
INSTANTIATE_TEST_SUITE_P(
    Datagrams, CommandCut,
    ::testing::Values(CutCase {{"TwoCommands"}, "ABC\rDEF\r", "ABC\r"}, CutCase {{"NoCarriageReturn"}, "PING", ""},
                      CutCase {{"CrLf"}, "ON\r\n", "ON\r"}, CutCase {{"LfBeforeCr"}, "A\nB\r", "A\nB\r"},
                      CutCase {{"ZeroByteBeforeCr"}, QByteArray("AB\0C\r", 5), ""},
                      CutCase {{"ZeroByteAfterCr"}, QByteArray("AB\r\0C", 5), "AB\r"}, CutCase {{"Empty"}, "", ""},
                      CutCase {{"LoneCr"}, "\r", "\r"},
                      CutCase {{"BinaryBeforeCr"}, QByteArray("\xff\x01!\r", 4), QByteArray("\xff\x01!\r", 4)},
                      CutCase {{"Full2048"}, Long2048WithCrAtEnd(), Long2048WithCrAtEnd()}),
    kRowName);

TEST(CommandForwarding, EachAnswerGoesToTheControllerThatSentTheLatestCommand)
{
    FakeBridge bridge;
    // The same controller twice, another address, then the first address with a different port:
    // the destination is address and port together, so 5000 and 5001 are different controllers.
    const std::vector<Peer> senders = {PeerAt("10.0.0.5", 5000), PeerAt("10.0.0.5", 5000), PeerAt("10.0.0.9", 6000),
                                       PeerAt("10.0.0.5", 5001)};
    for (const Peer& sender : senders) {
        bridge.Receive("Q\r", sender);
        bridge.DeviceSends("!R\r");
        ASSERT_FALSE(bridge.endpoint.sent.empty());
        EXPECT_EQ(bridge.endpoint.sent.back(), (SentDatagram {sender, "!R\r\r"}));
    }
    EXPECT_EQ(bridge.endpoint.sent.size(), senders.size());
    EXPECT_EQ(bridge.events.senders, senders);
}

TEST(CommandForwarding, DatagramWithoutCommandStillMovesTheDestination)
{
    FakeBridge bridge;
    bridge.Receive("Q\r", PeerAt("10.0.0.5", 5000));
    // There is no carriage return, so nothing is written, yet this sender is now the latest and
    // receives the answer to the other controller's "Q\r".
    bridge.Receive("PING", PeerAt("10.0.0.7", 4000));
    bridge.DeviceSends("!OK\r");
    EXPECT_EQ(bridge.serial.written, "Q\r");
    ASSERT_EQ(bridge.endpoint.sent.size(), 1U);
    EXPECT_EQ(bridge.endpoint.sent[0].to, PeerAt("10.0.0.7", 4000));
}

TEST(CommandForwarding, ClosedPortFailsEvenForAnEmptyCommandAfterTheDestinationMoved)
{
    FakeBridge bridge;
    bridge.serial.open = false;
    // "PING" has nothing to write, so its failure shows that the port is checked before the
    // command is found to be empty.
    for (const QByteArray& datagram : {QByteArray("ON\r"), QByteArray("PING")}) {
        bridge.Receive(datagram, PeerAt("10.0.0.8", 4100));
        EXPECT_EQ(bridge.events.failures.size(), 1) << "no single failure for " << datagram.toStdString();
        // value(0) gives an empty string when the list is empty, so a missing failure fails the
        // comparison instead of reading out of range.
        EXPECT_EQ(bridge.events.failures.value(0), QStringLiteral("Port Not Open"));
        bridge.events.failures.clear();
        EXPECT_EQ(bridge.events.lastDatagram, datagram) << "the window would not show the failed command";
    }
    EXPECT_TRUE(bridge.events.commands.isEmpty()) << "a command that never reached the line was reported written";
    bridge.DeviceSends("!LATE\r");
    // The failed datagrams still moved the destination, so a late answer goes to their sender.
    ASSERT_EQ(bridge.endpoint.sent.size(), 1U);
    EXPECT_EQ(bridge.endpoint.sent[0].to, PeerAt("10.0.0.8", 4100));
}

TEST(CommandForwarding, StrangersAreRefusedWithoutEffectAndAllowedControllersAreServed)
{
    FakeBridge bridge;
    bridge.Allow(AllowList({*Subnet::Parse("127.0.0.1"), *Subnet::Parse("10.1.0.0/16")}));
    bridge.Receive("A\r", PeerAt("127.0.0.1", 5000));
    bridge.Receive("EVIL\r", PeerAt("127.0.0.2", 5000));
    bridge.Receive("B\r", PeerAt("10.1.200.3", 6000));
    bridge.Receive("EVIL\r", PeerAt("10.2.0.1", 6000));
    // The answer comes right after a refused datagram, so a destination moved by the stranger
    // would show.
    bridge.DeviceSends("!OK\r");
    EXPECT_EQ(bridge.serial.written, "A\rB\r");
    EXPECT_EQ(bridge.events.refused, (std::vector {PeerAt("127.0.0.2", 5000), PeerAt("10.2.0.1", 6000)}));
    ASSERT_EQ(bridge.endpoint.sent.size(), 1U);
    EXPECT_EQ(bridge.endpoint.sent[0].to, PeerAt("10.1.200.3", 6000)) << "a stranger moved the destination";
}

// While the line is held, commands wait in order and are told written only
// once the line took them; the device's answers go on meanwhile, to the
// latest sender, tied to the latest command the line took.
TEST(HeldLine, CommandsWaitInOrderWhileAnswersGoOn)
{
    FakeBridge bridge;
    const Peer a = PeerAt("10.0.0.1", 1001);
    const Peer b = PeerAt("10.0.0.2", 1002);
    bridge.Receive("first\r", a);
    // From here on writes are queued; "first\r" has already gone to the line.
    bridge.serial.held = true;
    bridge.Receive("second\r", a);
    bridge.Receive("third\r", b);
    bridge.DeviceSends("!to first\r");
    EXPECT_EQ(bridge.serial.written, "first\r");
    EXPECT_EQ(bridge.events.commands, "first\r") << "a waiting command was told written";
    // Destination and command are tracked separately: b sent the latest datagram and gets the
    // answer, although its own command is still waiting.
    EXPECT_EQ(bridge.endpoint.sent, (std::vector<SentDatagram> {{b, "!to first\r\r"}}));
    // Ids follow the order of arrival from 1. The answer carries 1 because commands 2 and 3 have
    // not been taken by the line.
    EXPECT_EQ(bridge.events.answeredIds, (std::vector<quint64> {1}));

    bridge.Release();
    EXPECT_EQ(bridge.serial.written, "first\rsecond\rthird\r");
    EXPECT_EQ(bridge.events.commands, "first\rsecond\rthird\r");
    EXPECT_EQ(bridge.events.commandIds, (std::vector<quint64> {1, 2, 3}));
    bridge.DeviceSends("!to third\r");
    // Release wrote both waiting commands, so the latest one taken is now 3 and no answer is tied
    // to 2.
    EXPECT_EQ(bridge.events.answeredIds, (std::vector<quint64> {1, 3}));
    EXPECT_TRUE(bridge.events.failures.isEmpty());
}

TEST(HeldLine, ATimedOutWriteCostsItsOwnCommandAndALostLineCountsWhatItDropped)
{
    FakeBridge bridge;
    bridge.serial.held = true;
    bridge.Receive("one\r");
    bridge.Receive("two\r");
    bridge.FirstWriteTimesOut();
    // "one\r" is 4 bytes long. Only this command is given up; "two\r" stays in the queue.
    EXPECT_EQ(bridge.events.failures, QStringList {QStringLiteral("Write timed out: 0 of 4 bytes sent")});
    bridge.Receive("three\r");
    bridge.Receive("four\r");
    bridge.LineLostWhileHeld(QStringLiteral("ReadFile function failed (Error: 5)"));
    // Three commands are waiting when the line is lost: "two\r", "three\r" and "four\r". The
    // failure itself accounts for one and the text counts the other 2, so the three make a single
    // report.
    EXPECT_EQ(bridge.events.failures.value(1),
              QStringLiteral("ReadFile function failed (Error: 5) (2 more waiting commands were dropped)"));
    EXPECT_TRUE(bridge.events.commands.isEmpty());
    EXPECT_TRUE(bridge.serial.written.isEmpty());
}

struct AdmitCase : NamedRow {
    QString allowed;
    QString sender;
    bool admitted;
};

class AllowListEdges : public ::testing::TestWithParam<AdmitCase> {};

TEST_P(AllowListEdges, AdmitsExactlyTheSendersItsPrefixCovers)
{
    const AllowList list({*Subnet::Parse(GetParam().allowed)});
    // The text from qPrintable lives only until the end of the full expression, so it has to be
    // used within this call and not kept in a variable.
    EXPECT_EQ(list.Admits(PeerAt(qPrintable(GetParam().sender), 1).address), GetParam().admitted);
}

INSTANTIATE_TEST_SUITE_P(
    Prefixes, AllowListEdges,
    ::testing::Values(AdmitCase {{"SlashZeroAdmitsAnyone"}, "0.0.0.0/0", "10.1.2.3", true},
                      AdmitCase {{"SlashZeroAdmitsTheTopAddress"}, "127.0.0.0/0", "255.255.255.255", true},
                      AdmitCase {{"SlashThirtyTwoAdmitsItsAddress"}, "127.0.0.5/32", "127.0.0.5", true},
                      AdmitCase {{"SlashThirtyTwoRefusesTheNextOne"}, "127.0.0.5/32", "127.0.0.4", false},
                      AdmitCase {{"SlashThirtyTwoRefusesTheOneAbove"}, "127.0.0.5/32", "127.0.0.6", false},
                      AdmitCase {{"SlashEightEdgeInside"}, "10.0.0.0/8", "10.255.255.255", true},
                      AdmitCase {{"SlashEightEdgeOutside"}, "10.0.0.0/8", "11.0.0.0", false},
                      AdmitCase {{"SlashThirtyOneTwoAddresses"}, "10.0.0.2/31", "10.0.0.3", true},
                      AdmitCase {{"SlashThirtyOneNotThree"}, "10.0.0.2/31", "10.0.0.4", false},
                      AdmitCase {{"Ipv4EveryoneIsNotIpv6"}, "0.0.0.0/0", "2001:db8::1", false},
                      AdmitCase {{"Ipv6EveryoneIsIpv4Too"}, "::/0", "10.1.2.3", true},
                      AdmitCase {{"Ipv6PrefixInside"}, "2001:db8::/32", "2001:db8:ffff::1", true},
                      AdmitCase {{"Ipv6PrefixOutside"}, "2001:db8::/32", "2001:db9::1", false},
                      AdmitCase {{"Ipv6OddPrefixEdge"}, "2001:db8:fe00::/39", "2001:db8:ffff::1", true},
                      AdmitCase {{"Ipv6OddPrefixPast"}, "2001:db8:fe00::/39", "2001:db8:fc00::1", false},
                      AdmitCase {{"Ipv6Loopback"}, "::1", "::1", true},
                      AdmitCase {{"Ipv6LoopbackIsNotIpv4s"}, "::1", "127.0.0.1", false}),
    kRowName);

TEST(CommandForwarding, AnAnswerForASenderWithoutAnAddressIsReportedAndNotSent)
{
    // A host that has no address yet (DHCP) broadcasts from 0.0.0.0.
    FakeBridge bridge;
    bridge.Receive("Q\r", PeerAt("0.0.0.0", 68));
    bridge.DeviceSends("!R\r");
    EXPECT_TRUE(bridge.endpoint.sent.empty());
    // An all-zero address counts as no destination and gives the same failure as an answer before
    // any command.
    EXPECT_EQ(bridge.events.failures, QStringList {QStringLiteral("Null Remote Address")});
    EXPECT_EQ(bridge.events.nowhereToGo, std::vector<QByteArray> {"!R\r\r"});
}

// A connection's controller was admitted when it connected; an answer for
// one that has closed since is counted as going nowhere and told, with the
// gateway's own exception too.
TEST(CommandForwarding, AnAnswerForAClosedConnectionIsToldAndCountedAsGoingNowhere)
{
    FakeBridge bridge;
    bridge.Allow(AllowList({*Subnet::Parse("10.0.0.1")}));
    Peer connection = PeerAt("10.9.9.9", 40000);
    // The connection id makes this peer a connection instead of a datagram sender. Its address is
    // not on the allow list above, so the write below shows that the list is not applied to it
    // again.
    connection.connection = 7;
    bridge.Receive("Q\r", connection);
    EXPECT_EQ(bridge.serial.written, "Q\r") << "a connection was refused by its address again";
    // Closed only after the command was accepted, so the destination still names connection 7 when
    // the answer arrives.
    bridge.endpoint.closed.push_back(7);
    bridge.DeviceSends("!R\r");
    EXPECT_TRUE(bridge.endpoint.sent.empty());
    EXPECT_EQ(bridge.events.nowhereToGo, std::vector<QByteArray> {"!R\r\r"});
    EXPECT_EQ(bridge.events.failures,
              QStringList {QStringLiteral("Answer for 10.9.9.9:40000/tcp dropped: its connection has closed")});

    FakeBridge gateway;
    gateway.Speak("modbus-udp");
    gateway.OneAtATime(1000);
    // A Modbus TCP frame: transaction 1, protocol 0, length 6, then unit 1 and function 3 reading
    // 2 registers from address 0. The length counts the 6 bytes after it.
    gateway.Receive(QByteArray::fromHex("000100000006010300000002"), connection);
    gateway.endpoint.closed.push_back(7);
    // The timeout is called by hand below, which makes sense only while a request is waiting for
    // its answer.
    ASSERT_TRUE(gateway.timer.running);
    gateway.forwarding.AnswerTimedOut();
    EXPECT_EQ(gateway.events.nowhereToGo.size(), 1U) << "the exception 0x0B for a closed connection";
}

struct SubnetCase : NamedRow {
    QString text;
    // std::nullopt means that the text must be rejected.
    std::optional<Subnet> parsed;
    // How the list shows it; nullptr: not checked.
    const char* shown = nullptr;
};

class SubnetText : public ::testing::TestWithParam<SubnetCase> {};

TEST_P(SubnetText, ParsesAddressesAndPrefixesOfBothFamilies)
{
    const std::optional<Subnet> parsed = Subnet::Parse(GetParam().text);
    EXPECT_EQ(parsed, GetParam().parsed);
    // Rejected texts have nothing to show, and rows without a shown text check only the parsed
    // value.
    if (parsed && GetParam().shown) {
        EXPECT_EQ(parsed->ToString(), QLatin1StringView(GetParam().shown));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SubnetText,
    ::testing::Values(
        SubnetCase {{"Address"}, "127.0.0.1", Subnet {Peer::Mapped(0x7f000001), 128}, "127.0.0.1"},
        SubnetCase {{"NetworkWithHostBits"}, " 10.9.8.7/8 ", Subnet {Peer::Mapped(0x0a000000), 104}, "10.0.0.0/8"},
        SubnetCase {{"Everyone"}, "0.0.0.0/0", Subnet {Peer::Mapped(0), 96}, "0.0.0.0/0"},
        SubnetCase {{"PrefixTooLong"}, "10.0.0.0/33", std::nullopt},
        SubnetCase {{"PrefixSigned"}, "10.0.0.0/+8", std::nullopt},
        SubnetCase {{"OctetTooLarge"}, "10.0.0.256", std::nullopt},
        SubnetCase {{"ThreeOctets"}, "10.0.0", std::nullopt}, SubnetCase {{"HostName"}, "localhost", std::nullopt},
        SubnetCase {{"Ipv6Loopback"}, "::1", Subnet {Ipv6({0, 0, 0, 0, 0, 0, 0, 1}), 128}, "::1"},
        SubnetCase {{"Ipv6Network"}, "2001:DB8:ff::7/32", Subnet {Ipv6({0x2001, 0xdb8}), 32}, "2001:db8::/32"},
        SubnetCase {{"Ipv6OddPrefix"}, "2001:db8:ffff::/39", Subnet {Ipv6({0x2001, 0xdb8, 0xfe00}), 39}, nullptr},
        SubnetCase {{"Ipv6Everyone"}, "::/0", Subnet {Peer::Address {}, 0}, "::/0"},
        SubnetCase {{"Ipv6Whole"}, "1:2:3:4:5:6:7:8", Subnet {Ipv6({1, 2, 3, 4, 5, 6, 7, 8}), 128}, nullptr},
        SubnetCase {{"Ipv6DottedTail"},
                    "64:ff9b::192.0.2.1",
                    Subnet {Ipv6({0x64, 0xff9b, 0, 0, 0, 0, 0xc000, 0x201}), 128},
                    "64:ff9b::c000:201"},
        SubnetCase {{"Ipv6Mapped"}, "::ffff:10.0.0.0/104", Subnet {Peer::Mapped(0x0a000000), 104}, "10.0.0.0/8"},
        SubnetCase {{"Ipv6PrefixTooLong"}, "::1/129", std::nullopt},
        SubnetCase {{"Ipv6TwoGaps"}, "1::2::3", std::nullopt},
        SubnetCase {{"Ipv6NineGroups"}, "1:2:3:4:5:6:7:8:9", std::nullopt},
        SubnetCase {{"Ipv6SevenGroups"}, "1:2:3:4:5:6:7", std::nullopt},
        SubnetCase {{"Ipv6EightGroupsAndAGap"}, "1:2:3:4::5:6:7:8", std::nullopt},
        SubnetCase {{"Ipv6GroupTooLong"}, "12345::", std::nullopt},
        SubnetCase {{"Ipv6LoneColon"}, ":1:2:3:4:5:6:7", std::nullopt},
        SubnetCase {{"Ipv6Zone"}, "fe80::1%eth0", std::nullopt},
        SubnetCase {{"Ipv6DottedInTheMiddle"}, "1.2.3.4::", std::nullopt}),
    kRowName);

}  // namespace
}  // namespace quillon::test

/*
 * Drives a UDP endpoint over the loopback interface with real sockets, so what is checked is what
 * the kernel delivers. In the fixture tests a client sends to whatever port the system gave the
 * endpoint, and the callback set in SetUp records sender and bytes for the test to compare.
 * Delivery is asynchronous, so a test waits for a condition before it looks at the recorded
 * results. The later tests build their own endpoints, for a port already taken and for both
 * address families on one socket.
 */
#include "platform/failures.h"
#include "platform/udp_endpoint.h"
#include "tests/support/udp_client.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <QNetworkDatagram>
#include <QUdpSocket>

#include <algorithm>
#include <vector>

namespace quillon::test {
namespace {

constexpr quint32 kLoopback = 0x7f000001;

// An endpoint on a free port that records every datagram it reports.
class UdpEndpointTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Port 0 lets the system choose a free port, so tests must ask Port() for the real one.
        endpoint.SetLocalPort(0);
        endpoint.OnDatagram = [this](QByteArrayView datagram, const Peer& from) {
            // The view is copied into an owned array, so the record doesn't depend on the
            // endpoint's buffer after the callback returns.
            reports.emplace_back(from, datagram.toByteArray());
        };
    }
    quint16 Port() const { return quint16(endpoint.BoundPort()); }

    UdpEndpoint endpoint;
    UdpClient client;
    std::vector<std::pair<Peer, QByteArray>> reports;
};

TEST_F(UdpEndpointTest, ReportsEveryDatagramOfABurstWithItsSenderAndExactBytes)
{
    // The explicit length 4 keeps the zero byte and what follows it; without it the array would
    // end after "A". The empty array checks that a datagram without payload is reported too.
    const std::vector<QByteArray> sent = {QByteArray(), QByteArray("A\0B\r", 4), QByteArray(2048, 'm'),
                                          QByteArray(3000, 'z')};
    // All of them are queued before the first signal, within the kernel's default buffer.
    constexpr int kBurst = 60;
    for (int i = 0; i < kBurst; ++i)
        client.Send(sent[std::size_t(i) % sent.size()], Port());
    ASSERT_TRUE(WaitFor([&] { return reports.size() == std::size_t(kBurst); }))
        << "only " << reports.size() << " of " << kBurst << " reported";
    for (int i = 0; i < kBurst; ++i) {
        const auto& [from, data] = reports[std::size_t(i)];
        // Order counts as well as content: datagram 6 must equal sent[6 % 4], the 2048 bytes of
        // 'm'.
        ASSERT_EQ(data, sent[std::size_t(i) % sent.size()]) << "datagram " << i;
        EXPECT_EQ(from, (Peer {kLoopback, client.Port()}));
    }
}

TEST_F(UdpEndpointTest, TheLargestDatagramIPv4CarriesIsReportedWhole)
{
    // 65507 is the 65535 bytes of an IPv4 packet less 20 for the IP header and 8 for the UDP
    // header.
    QByteArray largest(65507, 'L');
    largest.back() = '\r';
    client.Send(largest, Port());
    ASSERT_TRUE(WaitFor([&] { return !reports.empty(); }));
    EXPECT_EQ(reports.front().second, largest);
}

TEST_F(UdpEndpointTest, AnswersLeaveFromTheListeningPort)
{
    // Replaces the recording callback from SetUp, so reports stays empty in this test.
    endpoint.OnDatagram = [this](QByteArrayView, const Peer& from) { endpoint.SendDatagram("echo", from); };
    client.Send("x", Port());
    EXPECT_EQ(client.Next(), QByteArray("echo"));
    EXPECT_EQ(client.LastSenderPort(), Port()) << "the reply did not come from the listening port";
}

TEST_F(UdpEndpointTest, RefusedAnswerDoesNotStopLaterDatagrams)
{
    quint16 closedPort;
    {
        // The inner scope closes this socket, which leaves a port number that was just free and
        // has no listener. The number must be read before the close.
        QUdpSocket gone;
        ASSERT_TRUE(gone.bind(QHostAddress::LocalHost, 0));
        closedPort = gone.localPort();
    }
    endpoint.SendDatagram("lost", {kLoopback, closedPort});
    // A refusal comes back after the send that caused it and may surface on a later socket call,
    // hence a second send before listening again.
    endpoint.SendDatagram("lost again", {kLoopback, closedPort});
    client.Send("still heard", Port());
    ASSERT_TRUE(WaitFor([&] { return !reports.empty(); }));
    EXPECT_EQ(reports.back().second, QByteArray("still heard"));
}

TEST(UdpEndpointBind, PortInUseIsReportedWithTheReason)
{
    UdpEndpoint first;
    first.SetLocalPort(0);
    UdpEndpoint second;
    try {
        second.SetLocalPort(first.BoundPort());
        // Reached only if the bind did not throw.
        ADD_FAILURE() << "binding a port in use succeeded";
    } catch (const UdpBindError& failure) {
        EXPECT_TRUE(failure.Message().contains(QString::number(first.BoundPort()))) << failure.what();
        EXPECT_TRUE(failure.Message().contains(QStringLiteral("in use"))) << failure.what();
    }
}

// On every address of both families, one socket takes an IPv4 and an IPv6
// controller at once, each known in its own family and answered in it.
TEST(UdpEndpointBothFamilies, EachControllerIsKnownAndAnsweredInItsOwnFamily)
{
    UdpEndpoint endpoint;
    endpoint.SetLocalPort(0, QHostAddress::Any);
    std::vector<Peer> senders;
    endpoint.OnDatagram = [&](QByteArrayView datagram, const Peer& from) {
        senders.push_back(from);
        endpoint.SendDatagram("!" + datagram.toByteArray(), from);
    };
    QUdpSocket ipv4;
    QUdpSocket ipv6;
    ASSERT_TRUE(ipv4.bind(QHostAddress::LocalHost, 0));
    ASSERT_TRUE(ipv6.bind(QHostAddress::LocalHostIPv6, 0)) << "this machine has no IPv6 loopback";
    const auto port = quint16(endpoint.BoundPort());
    ipv4.writeDatagram("FOUR\r", QHostAddress::LocalHost, port);
    ipv6.writeDatagram("SIX\r", QHostAddress::LocalHostIPv6, port);
    ASSERT_TRUE(WaitFor([&] { return ipv4.hasPendingDatagrams() && ipv6.hasPendingDatagrams(); }));
    EXPECT_EQ(ipv4.receiveDatagram().data(), QByteArray("!FOUR\r"));
    EXPECT_EQ(ipv6.receiveDatagram().data(), QByteArray("!SIX\r"));
    ASSERT_EQ(senders.size(), 2U);
    // Either controller's datagram may arrive first, so senders are looked up by text and not by
    // position.
    const auto at = [&](const QString& text) {
        return std::find_if(senders.begin(), senders.end(), [&](const Peer& peer) { return peer.ToString() == text; })
            != senders.end();
    };
    EXPECT_TRUE(at(QStringLiteral("127.0.0.1:%1").arg(ipv4.localPort()))) << senders.front().ToString().toStdString();
    EXPECT_TRUE(at(QStringLiteral("[::1]:%1").arg(ipv6.localPort()))) << senders.back().ToString().toStdString();
}

}  // namespace
}  // namespace quillon::test

#include "forwarding/failures.h"
#include "platform/nm_udp.h"
#include "tests/support/failure_recorder.h"
#include "tests/support/udp_client.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <vector>

namespace quillon::test {
namespace {

struct Report {
    int numberBytes;
    QString fromIP;
    int port;
    QByteArray data;
};

// An endpoint on a free port that records every datagram it reports.
class UdpEndpointTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        endpoint.SetLocalPort(0);
        endpoint.OnDataReceived = [this](int NumberBytes, const QString& FromIP, int Port) {
            QByteArray data(NumberBytes, '\0');
            data.truncate(endpoint.ReadDatagram(data.data(), NumberBytes));
            reports.push_back({NumberBytes, FromIP, Port, data});
        };
    }
    quint16 Port() const { return quint16(endpoint.BoundPort()); }

    TNMUDP endpoint;
    UdpClient client;
    std::vector<Report> reports;
};

TEST_F(UdpEndpointTest, ReportsEveryDatagramOfABurstWithItsSenderAndExactBytes)
{
    const std::vector<QByteArray> sent = {
        QByteArray(), QByteArray("A\0B\r", 4), QByteArray(2048, 'm'), QByteArray(3000, 'z')};
    // All of them are queued before the first signal, within the kernel's default buffer.
    constexpr int kBurst = 60;
    for (int i = 0; i < kBurst; ++i)
        client.Send(sent[std::size_t(i) % sent.size()], Port());
    ASSERT_TRUE(WaitFor([&] { return reports.size() == std::size_t(kBurst); }))
        << "only " << reports.size() << " of " << kBurst << " reported";
    for (int i = 0; i < kBurst; ++i) {
        const Report& report = reports[std::size_t(i)];
        const QByteArray expected = sent[std::size_t(i) % sent.size()].left(TNMUDP::kMaxReportedBytes);
        ASSERT_EQ(report.data, expected) << "datagram " << i;
        EXPECT_EQ(report.numberBytes, expected.size());
        EXPECT_EQ(report.fromIP, QStringLiteral("127.0.0.1"));
        EXPECT_EQ(report.port, client.Port());
    }
}

TEST_F(UdpEndpointTest, SendsFromTheListeningPortToTheRemote)
{
    endpoint.SetRemote(QStringLiteral("127.0.0.1"), client.Port());
    endpoint.SendDatagram("!OK\r\r");
    EXPECT_EQ(client.Next(), QByteArray("!OK\r\r"));

    endpoint.OnDataReceived = [this](int, const QString& FromIP, int Port) {
        endpoint.SetRemote(FromIP, Port);
        endpoint.SendDatagram("echo");
    };
    client.Send("x", Port());
    EXPECT_EQ(client.Next(), QByteArray("echo")) << "the reply did not come from the listening port";
}

TEST_F(UdpEndpointTest, MissingDestinationIsAFailureAndNothingIsSent)
{
    for (const QString& host : {QString(), QStringLiteral("0.0.0.0")}) {
        endpoint.SetRemote(host, client.Port());
        try {
            endpoint.SendDatagram("!OK\r\r");
            ADD_FAILURE() << "no failure for host '" << host.toStdString() << "'";
        } catch (const UDPSockError& failure) {
            EXPECT_EQ(failure.Message(), QStringLiteral("Null Remote Address"));
        }
    }
    EXPECT_FALSE(client.Next(200).has_value());
}

TEST_F(UdpEndpointTest, RefusedAnswerDoesNotStopLaterDatagrams)
{
    quint16 closedPort;
    {
        QUdpSocket gone;
        ASSERT_TRUE(gone.bind(QHostAddress::LocalHost, 0));
        closedPort = gone.localPort();
    }
    endpoint.SetRemote(QStringLiteral("127.0.0.1"), closedPort);
    endpoint.SendDatagram("lost");
    endpoint.SendDatagram("lost again");
    client.Send("still heard", Port());
    ASSERT_TRUE(WaitFor([&] { return !reports.empty(); }));
    EXPECT_EQ(reports.back().data, QByteArray("still heard"));
}

TEST(UdpEndpointBind, PortInUseIsReportedWithTheReason)
{
    TNMUDP first;
    first.SetLocalPort(0);
    TNMUDP second;
    try {
        second.SetLocalPort(first.BoundPort());
        ADD_FAILURE() << "binding a port in use succeeded";
    } catch (const UDPSockError& failure) {
        EXPECT_TRUE(failure.Message().contains(QString::number(first.BoundPort()))) << failure.what();
        EXPECT_TRUE(failure.Message().contains(QStringLiteral("in use"))) << failure.what();
    }
}

TEST(UdpEndpointFailures, FailureInTheHandlerIsReportedAndTheNextDatagramStillArrives)
{
    FailureRecorder failures;
    TNMUDP endpoint;
    endpoint.SetLocalPort(0);
    int calls = 0;
    endpoint.OnDataReceived = [&](int, const QString&, int) {
        if (++calls == 1)
            throw EComPort(QStringLiteral("Port Not Open"));
    };
    UdpClient client;
    client.Send("one", quint16(endpoint.BoundPort()));
    client.Send("two", quint16(endpoint.BoundPort()));
    ASSERT_TRUE(WaitFor([&] { return calls == 2; }));
    EXPECT_EQ(failures.Messages(), QStringList {QStringLiteral("Port Not Open")});
}

}  // namespace
}  // namespace quillon::test

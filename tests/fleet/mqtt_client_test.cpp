#include "fleet/mqtt_client.h"

#include "tests/support/wait.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>

namespace quillon::test {
namespace {

// A broker of the test's own on loopback that says exactly what the test
// tells it to, and keeps every packet the client sent on each connection.
class ScriptedBroker {
public:
    ScriptedBroker() { server_.listen(QHostAddress::LocalHost); }

    QString Url() const { return QStringLiteral("mqtt://127.0.0.1:%1").arg(server_.serverPort()); }
    // Waits for the next connection and its CONNECT.
    bool Accept()
    {
        if (!WaitFor([this] { return server_.hasPendingConnections(); }, 10000))
            return false;
        link_.reset(server_.nextPendingConnection());
        reader_ = std::make_unique<mqtt::PacketReader>(1 << 24);
        sent_.clear();
        return WaitFor([this] { return Read(), !sent_.isEmpty(); });
    }
    void Say(const QByteArray& hex)
    {
        link_->write(QByteArray::fromHex(hex));
        link_->flush();
    }
    void Close() { link_->close(); }
    // Waits until the client has sent `count` packets of `type` on this
    // connection, after its CONNECT; false when it does not within 5 s.
    QList<mqtt::Packet> Sent(mqtt::Type type, qsizetype count)
    {
        QList<mqtt::Packet> sent;
        WaitFor([&] {
            Read();
            sent.clear();
            for (const mqtt::Packet& packet : sent_)
                if (packet.type == type)
                    sent.append(packet);
            return sent.size() >= count;
        });
        return sent;
    }

private:
    void Read()
    {
        reader_->Take(link_->readAll());
        mqtt::Packet packet;
        while (reader_->Read(packet) == mqtt::PacketReader::Next::Packet)
            sent_.append(packet);
    }

    QTcpServer server_;
    std::unique_ptr<QTcpSocket> link_;
    std::unique_ptr<mqtt::PacketReader> reader_;
    QList<mqtt::Packet> sent_;
};

MqttMessage Answer(int n)
{
    return {.topic = "q/a/answer", .payload = QByteArray::number(n), .qos = 1};
}

QByteArrayList Payloads(const QList<mqtt::Packet>& publishes)
{
    QByteArrayList payloads;
    for (const mqtt::Packet& packet : publishes)
        payloads.append(mqtt::ReadPublish(packet).value_or(mqtt::Publish {}).message.payload);
    return payloads;
}

// The broker's receive maximum bounds what is sent unacknowledged, and
// what a lost link left unacknowledged is published again, first and in
// its order, on the next: each message reaches the broker at least once.
TEST(MqttClient, WhatALostLinkLeftUnacknowledgedGoesAgainFirstOnTheNext)
{
    ScriptedBroker broker;
    MqttClient client({.broker = *BrokerAddress::Parse(broker.Url())});
    ASSERT_TRUE(client.Start().isEmpty());
    ASSERT_TRUE(broker.Accept());
    // CONNACK: success, receive maximum 3.
    broker.Say("2006000003210003");
    ASSERT_TRUE(WaitFor([&] { return client.Connected(); }));
    for (int n = 1; n <= 3; ++n)
        EXPECT_EQ(client.Publish(Answer(n)), MqttClient::Handed::Taken) << n;
    EXPECT_EQ(client.Publish(Answer(4)), MqttClient::Handed::NotNow) << "past the broker's receive maximum";
    const QList<mqtt::Packet> first = broker.Sent(mqtt::Type::Publish, 3);
    ASSERT_EQ(Payloads(first), (QByteArrayList {"1", "2", "3"}));
    // The first two are acknowledged, the third not.
    broker.Say("4002000140020002");
    bool roomSaid = false;
    QObject::connect(&client, &MqttClient::published, [&] { roomSaid = true; });
    ASSERT_TRUE(WaitFor([&] { return roomSaid; })) << "room was not said after an acknowledgement";
    broker.Close();
    ASSERT_TRUE(WaitFor([&] { return !client.Connected(); }));
    EXPECT_EQ(client.Publish(Answer(4)), MqttClient::Handed::NotNow);

    ASSERT_TRUE(broker.Accept());
    broker.Say("2003000000");
    ASSERT_TRUE(WaitFor([&] { return client.Connected(); }));
    EXPECT_EQ(client.Publish(Answer(4)), MqttClient::Handed::Taken);
    const QList<mqtt::Packet> again = broker.Sent(mqtt::Type::Publish, 2);
    EXPECT_EQ(Payloads(again), (QByteArrayList {"3", "4"}));
}

// A message the broker delivers arrives with what MQTT 5 carries beside
// it, and one at QoS 1 is acknowledged by its number: a broker that keeps
// what is not acknowledged would otherwise hold back what follows.
TEST(MqttClient, ADeliveredMessageArrivesWithItsPropertiesAndIsAcknowledged)
{
    ScriptedBroker broker;
    MqttClient client({.broker = *BrokerAddress::Parse(broker.Url())});
    client.Subscribe("q/a/command", 1);
    QList<MqttMessage> arrived;
    QObject::connect(&client, &MqttClient::messageArrived,
                     [&](const MqttMessage& message) { arrived.append(message); });
    ASSERT_TRUE(client.Start().isEmpty());
    ASSERT_TRUE(broker.Accept());
    broker.Say("2003000000");
    const QList<mqtt::Packet> subscribed = broker.Sent(mqtt::Type::Subscribe, 1);
    ASSERT_EQ(subscribed.size(), 1);
    const MqttMessage command {
        .topic = "q/a/command", .payload = "READ\r", .qos = 1, .responseTopic = "reply/1", .correlation = "c-7"};
    broker.Say(mqtt::MakePublish(command, 0x1234).toHex()
               + mqtt::MakePublish({.topic = "q/a/command", .payload = "X", .qos = 0}, 0).toHex());
    ASSERT_TRUE(WaitFor([&] { return arrived.size() == 2; }));
    EXPECT_EQ(arrived[0].payload, command.payload);
    EXPECT_EQ(arrived[0].responseTopic, "reply/1");
    EXPECT_EQ(arrived[0].correlation, "c-7");
    const QList<mqtt::Packet> acknowledged = broker.Sent(mqtt::Type::Puback, 1);
    ASSERT_EQ(acknowledged.size(), 1) << "the QoS 1 message was not acknowledged, or the QoS 0 one was";
    EXPECT_EQ(mqtt::ReadPuback(acknowledged[0]).value_or(mqtt::Acknowledgement {}).id, 0x1234);
}

// What the broker answers a CONNECT with decides what is told and whether
// the next try waits the backoff or 30 s; a broker that ends a connection
// says why.
TEST(MqttClient, TheBrokersAnswerDecidesWhatIsToldAndWhetherItIsFinal)
{
    struct Case {
        const char* name;
        const char* answer;
        const char* signal;
        const char* text;
    } const cases[] = {
        {"credentials", "2003008600", "refused", "the broker refused the credentials (check --mqtt-credentials)"},
        {"busy", "2003008900", "notReached", "the broker refused the connection: server busy"},
        {"banned, with the broker's words", "2009008a061f00036e6f21", "refused",
         "the broker refused the connection: banned (no!)"},
        {"MQTT 3.1.1 only", "20020001", "refused", "the broker does not speak MQTT 5 (it answered with code 1)"},
        {"not MQTT", "ffffffffff", "refused", "the broker sent what is not MQTT"},
        {"a PUBLISH before the CONNACK", "30050001610000", "refused",
         "what came back is not MQTT's answer to a connection: is an MQTT broker on 127.0.0.1:"},
        {"a SUBACK before the CONNACK", "9003000100", "refused",
         "what came back is not MQTT's answer to a connection: is an MQTT broker on 127.0.0.1:"},
        {"a CONNACK once connected", "20030000002003000000", "refused",
         "the broker sent a packet of type 2 that MQTT does not allow here"},
        {"taken over once connected", "2003000000e0028e00", "disconnected",
         "the broker ended the connection: session taken over"},
    };
    for (const Case& c : cases) {
        ScriptedBroker broker;
        MqttClient client({.broker = *BrokerAddress::Parse(broker.Url())});
        QString signal;
        QString text;
        const auto told = [&](const char* name) {
            return [&, name](const QString& why) {
                signal = QString::fromLatin1(name);
                text = why;
            };
        };
        QObject::connect(&client, &MqttClient::refused, told("refused"));
        QObject::connect(&client, &MqttClient::notReached, told("notReached"));
        QObject::connect(&client, &MqttClient::disconnected, told("disconnected"));
        ASSERT_TRUE(client.Start().isEmpty());
        ASSERT_TRUE(broker.Accept()) << c.name;
        broker.Say(c.answer);
        ASSERT_TRUE(WaitFor([&] { return !signal.isEmpty(); })) << c.name;
        EXPECT_EQ(signal, QString::fromLatin1(c.signal)) << c.name;
        EXPECT_TRUE(text.startsWith(QString::fromLatin1(c.text))) << c.name << ": " << text.toStdString();
    }
}

}  // namespace
}  // namespace quillon::test

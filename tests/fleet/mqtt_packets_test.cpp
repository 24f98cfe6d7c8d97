#include "fleet/mqtt_packets.h"

#include <gtest/gtest.h>

namespace quillon::test {
namespace {

using mqtt::PacketReader;

QByteArray Hex(const char* hex)
{
    return QByteArray::fromHex(hex);
}

// Every packet in `stream`, read as it comes in pieces of `piece` bytes.
QList<mqtt::Packet> ReadAll(const QByteArray& stream, qsizetype piece, PacketReader::Next* last = nullptr)
{
    PacketReader reader(1 << 20);
    QList<mqtt::Packet> packets;
    PacketReader::Next next = PacketReader::Next::NeedMore;
    for (qsizetype at = 0; at < stream.size(); at += piece) {
        reader.Take(QByteArrayView(stream).sliced(at, std::min(piece, stream.size() - at)));
        mqtt::Packet packet;
        while ((next = reader.Read(packet)) == PacketReader::Next::Packet)
            packets.append(packet);
        if (next != PacketReader::Next::NeedMore)
            break;
    }
    if (last)
        *last = next;
    return packets;
}

// What one client publishes is what another reads, whatever the message
// carries, and however the stream is cut: lengths, flags and properties
// agree on both sides.
TEST(MqttPackets, APublishReadsBackAsItWasMadeWhereverTheStreamIsCut)
{
    const QByteArray large(70000, 'x');
    const QList<MqttMessage> messages {
        {.topic = "q/a/answer", .payload = "!OK\r", .qos = 0},
        {.topic = "q/a/status", .payload = R"({"state":"open"})", .retained = true, .qos = 1},
        {.topic = "q/a/answer",
         .payload = QByteArray("\0\xff\r\n", 4),
         .qos = 1,
         .responseTopic = "reply/me",
         .correlation = QByteArray("\0\1", 2),
         .userProperties = {{"controller", "127.0.0.1:5000"}, {"dialect", "bang"}}},
        {.topic = "q/a/answer", .payload = large, .qos = 1},
        {.topic = "q/\xc3\xa9", .payload = {}, .qos = 0},
    };
    QByteArray stream;
    for (int i = 0; i < messages.size(); ++i)
        stream += mqtt::MakePublish(messages[i], std::uint16_t(messages[i].qos > 0 ? 1000 + i : 0));
    for (const qsizetype piece : {qsizetype(1), qsizetype(3), qsizetype(4096), stream.size()}) {
        const QList<mqtt::Packet> packets = ReadAll(stream, piece);
        ASSERT_EQ(packets.size(), messages.size()) << "pieces of " << piece;
        for (int i = 0; i < messages.size(); ++i) {
            const std::optional<mqtt::Publish> read = mqtt::ReadPublish(packets[i]);
            ASSERT_TRUE(read) << i;
            EXPECT_EQ(read->id, messages[i].qos > 0 ? 1000 + i : 0);
            const MqttMessage& sent = messages[i];
            EXPECT_EQ(read->message.topic, sent.topic);
            EXPECT_EQ(read->message.payload, sent.payload);
            EXPECT_EQ(read->message.qos, sent.qos);
            EXPECT_EQ(read->message.retained, sent.retained);
            EXPECT_EQ(read->message.responseTopic, sent.responseTopic);
            EXPECT_EQ(read->message.correlation, sent.correlation);
            EXPECT_EQ(read->message.userProperties, sent.userProperties);
        }
    }
}

// Packets a broker sends, as the standard writes them, and what each says.
TEST(MqttPackets, ABrokersPacketsAreReadAsTheStandardWritesThem)
{
    // CONNACK, success, no properties; CONNACK with a session, receive
    // maximum 20 and packets to 64 KiB; an MQTT 3.1.1 refusal, which has no
    // properties; PUBACK 7 with its success left out; PUBACK 8, no matching
    // subscribers; PUBACK 9, not authorized, no properties; DISCONNECT with
    // all left out; DISCONNECT, session taken over, "bye"; PINGRESP.
    const QList<mqtt::Packet> packets = ReadAll(Hex("2003000000"
                                                    "200b0100082100142700010000"
                                                    "2002000a"
                                                    "40020007"
                                                    "4003000810"
                                                    "400400098700"
                                                    "e000"
                                                    "e0088e061f0003627965"
                                                    "d000"),
                                                1);
    ASSERT_EQ(packets.size(), 9);
    const auto first = mqtt::ReadConnack(packets[0]);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->reasonCode, 0);
    EXPECT_EQ(first->receiveMaximum, 65535);
    const auto second = mqtt::ReadConnack(packets[1]);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->sessionPresent);
    EXPECT_EQ(second->reasonCode, 0);
    EXPECT_EQ(second->receiveMaximum, 20);
    EXPECT_EQ(second->maximumPacketBytes, 65536u);
    const auto older = mqtt::ReadConnack(packets[2]);
    ASSERT_TRUE(older);
    EXPECT_EQ(older->reasonCode, 0x0a);
    const std::uint8_t reasons[] = {0x00, 0x10, 0x87};
    for (int i = 0; i < 3; ++i) {
        const auto acknowledgement = mqtt::ReadPuback(packets[3 + i]);
        ASSERT_TRUE(acknowledgement) << i;
        EXPECT_EQ(acknowledgement->id, 7 + i);
        EXPECT_EQ(acknowledgement->reasonCode, reasons[i]);
    }
    const auto normal = mqtt::ReadDisconnect(packets[6]);
    ASSERT_TRUE(normal);
    EXPECT_EQ(normal->reasonCode, 0);
    const auto takenOver = mqtt::ReadDisconnect(packets[7]);
    ASSERT_TRUE(takenOver);
    EXPECT_EQ(takenOver->reasonCode, 0x8e);
    EXPECT_EQ(takenOver->reasonString, "bye");
    EXPECT_EQ(mqtt::Reason(0x8e), "session taken over");
    EXPECT_EQ(packets[8].type, mqtt::Type::Pingresp);
}

// What a broker cannot mean is refused, never read past its end: each of
// these is one packet that must not read as its kind.
TEST(MqttPackets, WhatNoBrokerCouldMeanIsRefusedRatherThanReadPastItsEnd)
{
    struct Case {
        const char* name;
        const char* hex;
    } const cases[] = {
        {"a CONNACK cut after its flags", "200100"},
        {"a CONNACK with flags the standard reserves", "2003020000"},
        {"a CONNACK whose properties run past it", "200400000521"},
        {"a CONNACK with a property no standard names", "20050000027f00"},
        {"a CONNACK allowing no message at all", "2006000003210000"},
        {"a PUBLISH whose topic runs past it", "300400ff6162"},
        {"a PUBLISH at QoS 3", "36050001610001"},
        {"a PUBLISH at QoS 1 numbered 0", "3206000161000000"},
        {"a PUBLISH with a topic alias, which this client allows none of", "300700016103230001"},
        {"a PUBLISH with a topic that is not UTF-8", "30040001ff00"},
        {"a PUBLISH with a NUL in its topic", "30050002610000"},
        {"a PUBACK cut in its number", "400100"},
        {"a DISCONNECT with a reason string that is not UTF-8", "e00680041f0001ff"},
    };
    for (const Case& c : cases) {
        const QList<mqtt::Packet> packets = ReadAll(Hex(c.hex), 1);
        ASSERT_EQ(packets.size(), 1) << c.name;
        const mqtt::Packet& packet = packets[0];
        const bool read = packet.type == mqtt::Type::Connack ? mqtt::ReadConnack(packet).has_value()
            : packet.type == mqtt::Type::Publish             ? mqtt::ReadPublish(packet).has_value()
            : packet.type == mqtt::Type::Puback              ? mqtt::ReadPuback(packet).has_value()
                                                             : mqtt::ReadDisconnect(packet).has_value();
        EXPECT_FALSE(read) << c.name;
    }
}

// A length longer than four bytes is no MQTT, and one past the client's
// bound is refused before its bytes are waited for.
TEST(MqttPackets, ALengthNoStandardAllowsOrPastTheBoundEndsTheStream)
{
    PacketReader::Next last;
    EXPECT_TRUE(ReadAll(Hex("30ffffffff7f"), 1, &last).isEmpty());
    EXPECT_EQ(last, PacketReader::Next::Malformed);
    EXPECT_TRUE(ReadAll(Hex("3080808001"), 1, &last).isEmpty());
    EXPECT_EQ(last, PacketReader::Next::TooLarge);
    EXPECT_TRUE(ReadAll(Hex("0000"), 1, &last).isEmpty());
    EXPECT_EQ(last, PacketReader::Next::Malformed);
}

// Only a topic MQTT lets a message be published on is taken.
TEST(MqttPackets, OnlyATopicMqttAllowsIsPublishable)
{
    EXPECT_TRUE(mqtt::PublishableTopic("quillon/lab3/answer"));
    EXPECT_TRUE(mqtt::PublishableTopic("q/\xc3\xa9"));
    for (const QByteArray& topic : {QByteArray(), QByteArray("q/+/status"), QByteArray("q/#"), QByteArray("q\0a", 3),
                                    QByteArray("q/\xff"), QByteArray(65536, 'a')})
        EXPECT_FALSE(mqtt::PublishableTopic(topic)) << topic.left(20).toStdString();
}

}  // namespace
}  // namespace quillon::test

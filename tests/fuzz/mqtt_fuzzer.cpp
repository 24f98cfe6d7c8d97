// A broker's byte stream of any content, read whole and read in pieces cut
// anywhere: both give the same packets, and the stream's end the same way;
// every packet read as its kind reads without running past its end; and a
// PUBLISH that reads is made again by the client's own writer into one
// that reads back the same.
#include "fleet/mqtt_packets.h"
#include "tests/fuzz/fuzz_require.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>

namespace {

using namespace quillon;
using fuzz::Require;

// The limit handed to the reader for both readings of the stream; the body of each packet it gives
// must stay strictly below it.
constexpr std::uint32_t kBound = 4096;

struct Read {
    QList<mqtt::Packet> packets;
    // Holds the reader's last result. The default stands for an empty stream, for which the reader
    // is never asked.
    mqtt::PacketReader::Next end = mqtt::PacketReader::Next::NeedMore;
};

// A null `cuts` feeds the stream as one piece; otherwise each length is drawn from the provider,
// at least 1 and at most what is left, so the loop advances and the slice stays in range.
Read ReadInPieces(const QByteArray& stream, FuzzedDataProvider* cuts)
{
    mqtt::PacketReader reader(kBound);
    Read read;
    qsizetype at = 0;
    while (at < stream.size()) {
        const qsizetype piece = cuts ? cuts->ConsumeIntegralInRange<qsizetype>(1, stream.size() - at) : stream.size();
        reader.Take(QByteArrayView(stream).sliced(at, piece));
        at += piece;
        mqtt::Packet packet;
        while ((read.end = reader.Read(packet)) == mqtt::PacketReader::Next::Packet)
            read.packets.append(packet);
        // After the drain, any result but NeedMore ends the reading. Both ways of reading stop at
        // that point, which is what makes their `end` comparable.
        if (read.end != mqtt::PacketReader::Next::NeedMore)
            break;
    }
    return read;
}

// Called for packets of every type; one that does not read as a PUBLISH is passed over.
void CheckPublish(const mqtt::Packet& packet)
{
    const std::optional<mqtt::Publish> publish = mqtt::ReadPublish(packet);
    if (!publish)
        return;
    const MqttMessage& message = publish->message;
    Require(message.qos <= 2, "a PUBLISH read with a QoS the standard has");
    Require(message.qos == 0 || publish->id != 0, "a PUBLISH that wants acknowledging has a number");
    // A topic can be readable yet not one the client may publish to, so the writer is tried only
    // on topics this test accepts.
    if (!mqtt::PublishableTopic(message.topic))
        return;
    const QByteArray again = mqtt::MakePublish(message, publish->id);
    // 1 << 20 is 1048576, 256 times kBound, so a packet the writer encodes at somewhat greater
    // length is not turned away for its size.
    mqtt::PacketReader reader(1 << 20);
    reader.Take(again);
    mqtt::Packet made;
    Require(reader.Read(made) == mqtt::PacketReader::Next::Packet, "a PUBLISH made reads as one packet");
    const std::optional<mqtt::Publish> back = mqtt::ReadPublish(made);
    Require(back.has_value(), "a PUBLISH made reads back");
    Require(back->id == publish->id && back->message.topic == message.topic && back->message.payload == message.payload
                && back->message.qos == message.qos && back->message.retained == message.retained
                && back->message.responseTopic == message.responseTopic
                && back->message.correlation == message.correlation
                && back->message.userProperties == message.userProperties,
            "a PUBLISH made reads back as it was");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider provider(data, size);
    // The string may stop before the input does, which leaves bytes for choosing the cuts. If it
    // takes everything, each cut falls back to a single byte.
    const std::string stream = provider.ConsumeRandomLengthString(size);
    const QByteArray bytes(stream.data(), qsizetype(stream.size()));
    const Read whole = ReadInPieces(bytes, nullptr);
    const Read cut = ReadInPieces(bytes, &provider);
    Require(whole.end == cut.end, "the stream ends the same way however it is cut");
    // Must hold before the loop, which indexes both lists with the same `i`.
    Require(whole.packets.size() == cut.packets.size(), "the same packets however the stream is cut");
    for (qsizetype i = 0; i < whole.packets.size(); ++i) {
        const mqtt::Packet& packet = whole.packets[i];
        Require(packet.type == cut.packets[i].type && packet.flags == cut.packets[i].flags
                    && packet.body == cut.packets[i].body,
                "each packet the same however the stream is cut");
        Require(packet.body.size() < qsizetype(kBound), "no packet past the bound");
        // The results are dropped: each packet goes through all these readers whatever its type,
        // and only a crash or an overrun would show.
        mqtt::ReadConnack(packet);
        mqtt::ReadPuback(packet);
        mqtt::ReadDisconnect(packet);
        CheckPublish(packet);
    }
    return 0;
}

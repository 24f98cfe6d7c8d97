/*
 * Encodes a known series of messages into one byte stream and checks what vs::Reader makes of it,
 * whole, damaged or of another version. Stream builds that series for the first two tests: the
 * first feeds it to a reader in pieces, the second breaks single frames of it. The caller feeds
 * bytes with Add, then calls Next until it returns nothing, and Failed tells whether the reader
 * has given up. A stream has to begin with a Served or Refusal frame, since the version is read
 * from there.
 */
#include "traffic/monitor_stream.h"

#include <QtEndian>

#include <gtest/gtest.h>

namespace quillon::test {
namespace {

using Kind = TrafficEvent::Kind;
namespace vs = monitor_stream;

// Fills the caller's batch as well as returning the bytes, so a test can compare what was read
// with what was sent. The stream holds four frames in this order: Served, the batch, an empty
// batch, Refusal.
QByteArray Stream(TrafficBatch& batch)
{
    batch.Add({.kind = Kind::DatagramReceived, .usSinceEpoch = 1, .peer = {0x7f000002, 5000}, .bytes = "ID?\r"});
    batch.Add({.kind = Kind::AnswerSent,
               .usSinceEpoch = 1,
               .peer = {Peer::Address {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0x05}, 6000, 2},
               .bytes = "!ID\r\r"});
    // The length is given because a plain literal would end at its zero byte; 0xff shows that
    // bytes are not treated as text.
    batch.Add({.kind = Kind::CommandWritten, .usSinceEpoch = 2, .bytes = QByteArray("\0\xff", 2), .commandId = 7});
    batch.Add({.kind = Kind::Failure, .usSinceEpoch = 3, .text = QStringLiteral("Не могу открыть порт!!!")});
    batch.Add({.kind = Kind::SerialLine,
               .usSinceEpoch = 4,
               .text = QStringLiteral("/dev/ttyS9"),
               .reason = QStringLiteral("no such device"),
               .lineState = SerialLineState::Lost});
    // The totals differ on purpose from the one datagram and one answer added above, so they can
    // only come back right if they travel by themselves.
    batch.SetStatus({.totals = {.datagramsIn = 10, .answersSent = 9, .reopens = 1},
                     .line = TrafficEvent {.kind = Kind::SerialLine, .text = QStringLiteral("/dev/ttyS9")}});
    QByteArray stream;
    vs::AppendServed(stream,
                     {{.port = QStringLiteral("/dev/ttyS9"), .baudRate = 19200, .parity = QSerialPort::EvenParity},
                      QStringLiteral("modbus-rtu")});
    vs::AppendBatch(stream, batch);
    vs::AppendBatch(stream, TrafficBatch {});
    vs::AppendRefusal(stream, QStringLiteral("enough"));
    return stream;
}

// A field added to TrafficEvent needs a line here too, or its loss on the way would go unnoticed.
void ExpectSameEvent(const TrafficEvent& read, const TrafficEvent& sent)
{
    EXPECT_EQ(read.kind, sent.kind);
    EXPECT_EQ(read.usSinceEpoch, sent.usSinceEpoch);
    EXPECT_EQ(read.peer, sent.peer);
    EXPECT_EQ(read.bytes, sent.bytes);
    EXPECT_EQ(read.commandId, sent.commandId);
    EXPECT_EQ(read.text, sent.text);
    EXPECT_EQ(read.reason, sent.reason);
    EXPECT_EQ(read.lineState, sent.lineState);
}

// However the socket cuts the stream, the monitor reads what was sent.
TEST(MonitorStream, EveryMessageReadsBackWhereverTheStreamIsCut)
{
    TrafficBatch batch;
    const QByteArray stream = Stream(batch);
    // Pieces of 1 and 3 bytes cut even the four-byte length at a frame's start; the last size
    // hands over the whole stream at once.
    for (qsizetype piece : {qsizetype(1), qsizetype(3), qsizetype(64), stream.size()}) {
        vs::Reader reader;
        std::vector<vs::Message> messages;
        for (qsizetype at = 0; at < stream.size(); at += piece) {
            reader.Add(QByteArrayView(stream).sliced(at, std::min(piece, stream.size() - at)));
            // One piece may complete several messages or none, so the reader is drained after each
            // Add.
            while (std::optional<vs::Message> message = reader.Next())
                messages.push_back(std::move(*message));
        }
        ASSERT_FALSE(reader.Failed()) << "in pieces of " << piece;
        // Asserted, not expected, because the lines below index up to messages[3].
        ASSERT_EQ(messages.size(), 4u) << "in pieces of " << piece;
        const LineSettings& line = std::get<vs::Served>(messages[0]).line;
        EXPECT_EQ(std::get<vs::Served>(messages[0]).protocol, QStringLiteral("modbus-rtu"));
        EXPECT_EQ(line.port, QStringLiteral("/dev/ttyS9"));
        EXPECT_EQ(line.baudRate, 19200);
        EXPECT_EQ(line.parity, QSerialPort::EvenParity);
        const TrafficBatch& read = std::get<TrafficBatch>(messages[1]);
        ASSERT_EQ(read.size(), batch.size());
        for (qsizetype i = 0; i < read.size(); ++i)
            ExpectSameEvent(read.Event(i), batch.Event(i));
        EXPECT_EQ(read.Status().totals, batch.Status().totals);
        ASSERT_TRUE(read.Status().line.has_value());
        EXPECT_EQ(read.Status().line->text, QStringLiteral("/dev/ttyS9"));
        // A batch without events still arrives as a message of its own.
        EXPECT_TRUE(std::get<TrafficBatch>(messages[2]).isEmpty());
        EXPECT_EQ(std::get<vs::Refusal>(messages[3]).why, QStringLiteral("enough"));
    }
}

// What cannot be ours ends the reading for good rather than show nonsense.
TEST(MonitorStream, AFrameThatCannotBeOursFailsTheReader)
{
    TrafficBatch batch;
    const QByteArray stream = Stream(batch);
    // A frame is a little-endian 32-bit length and then that many bytes, so the next frame begins
    // at 4 plus the length.
    const qsizetype firstFrame = 4 + qFromLittleEndian<quint32>(stream.constData());
    // The good first frame put before most cases takes the reader past its version check, so that
    // each fails for its own fault.
    const QByteArray served = stream.first(firstFrame);
    QByteArray shortBatch = stream.mid(firstFrame);
    qToLittleEndian(qFromLittleEndian<quint32>(shortBatch.constData()) - 3, shortBatch.data());  // its body cut short
    QByteArray longBatch = stream.mid(firstFrame);
    qToLittleEndian(qFromLittleEndian<quint32>(longBatch.constData()) + 1,
                    longBatch.data());  // a byte of the next frame taken in
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"no body", QByteArray(4, '\0')},
        {"too long", served + QByteArray::fromHex("ffffff7f02")},
        {"unknown type", served + QByteArray::fromHex("0100000009")},
        {"batch cut short", served + shortBatch},
        {"batch with a byte too many", served + longBatch},
    };
    // The lengths read as 0, 0x7fffffff and 1 in the first three cases; the last two keep every
    // byte of the batch and change only its stated length.
    for (const auto& [name, bytes] : cases) {
        vs::Reader reader;
        reader.Add(bytes);
        // Ends only because Next returns nothing once the reader has failed.
        while (reader.Next()) {}
        EXPECT_TRUE(reader.Failed()) << name;
    }
}

// A monitor attached to a program of another version says which, rather
// than show what it cannot read: a stream of another version, one from
// before streams carried theirs (their lengths big-endian), one that does
// not begin as a stream does.
TEST(MonitorStream, AStreamOfAnotherVersionIsToldAsSuch)
{
    QByteArray newer;
    vs::AppendRefusal(newer, QStringLiteral("enough"));
    // Offset 5 is past the four length bytes and the type byte; only the version differs from a
    // valid refusal.
    qToLittleEndian(quint16(vs::kVersion + 1), newer.data() + 5);
    // Big-endian 0x14 announces 20 bytes: the type byte 01 and the 19 appended below. Read as
    // little-endian it would be 0x14000000, over 335 million.
    QByteArray older = QByteArray::fromHex("0000001401");
    older.append(QByteArray(0x14 - 1, '\x01'));
    QByteArray batchFirst;
    vs::AppendBatch(batchFirst, TrafficBatch {});
    const struct {
        const char* name;
        QByteArray bytes;
        quint16 version;
    } cases[] = {{"newer", newer, quint16(vs::kVersion + 1)}, {"older", older, 0}, {"batch first", batchFirst, 0}};
    for (const auto& [name, bytes, version] : cases) {
        vs::Reader reader;
        reader.Add(bytes);
        const std::optional<vs::Message> message = reader.Next();
        ASSERT_TRUE(message.has_value()) << name;
        ASSERT_TRUE(std::holds_alternative<vs::OtherVersion>(*message)) << name;
        EXPECT_EQ(std::get<vs::OtherVersion>(*message).version, version) << name;
        EXPECT_TRUE(reader.Failed()) << name;
        // The version is told once; after that the reader yields nothing more.
        EXPECT_FALSE(reader.Next().has_value()) << name;
    }
}

}  // namespace
}  // namespace quillon::test

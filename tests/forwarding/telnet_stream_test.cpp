#include "forwarding/com_port_option.h"
#include "forwarding/telnet_stream.h"

#include <QString>

#include <gtest/gtest.h>

namespace quillon::test {
namespace {

using namespace telnet;

// What a reader told, in order, as text a failure shows.
class Told : public StreamSink {
public:
    QString log;
    QByteArray data;

    void Data(QByteArrayView bytes) override { data += bytes; }
    void Negotiation(quint8 verb, quint8 option) override
    {
        log += QStringLiteral("[%1 %2 after %3]").arg(verb).arg(option).arg(data.size());
    }
    void Subnegotiation(quint8 option, QByteArrayView payload) override
    {
        log += QStringLiteral("[sb %1 %2 after %3]")
                   .arg(option)
                   .arg(QString::fromLatin1(payload.toByteArray().toHex()))
                   .arg(data.size());
    }
};

QByteArray Stream()
{
    QByteArray stream = "ab";
    AppendNegotiation(stream, kWill, kComPort);
    AppendEscaped(stream, QByteArray::fromHex("01ff02"));
    AppendSubnegotiation(stream, kComPort, QByteArray::fromHex("01000025ff"));
    stream += QByteArray::fromHex("fff1");  // NOP, passed over
    stream += "cd";
    return stream;
}

// Wherever the reads are cut, the same data, negotiations and
// subnegotiations come out, with 0xFF unescaped both in data and in a
// subnegotiation.
TEST(TelnetStream, ReadsTheSameWhereverTheStreamIsCut)
{
    const QByteArray stream = Stream();
    Told whole;
    StreamReader reader;
    reader.Feed(stream, whole);
    EXPECT_EQ(whole.data,
              QByteArray("ab\x01\xff\x02"
                         "cd"));
    EXPECT_EQ(whole.log, QStringLiteral("[251 44 after 2][sb 44 01000025ff after 5]"));
    for (qsizetype cut = 1; cut < stream.size(); ++cut) {
        for (qsizetype second = cut; second < stream.size(); ++second) {
            Told split;
            StreamReader cutReader;
            cutReader.Feed(QByteArrayView(stream).first(cut), split);
            cutReader.Feed(QByteArrayView(stream).sliced(cut, second - cut), split);
            cutReader.Feed(QByteArrayView(stream).sliced(second), split);
            ASSERT_EQ(split.data, whole.data) << cut << " " << second;
            ASSERT_EQ(split.log, whole.log) << cut << " " << second;
        }
    }
}

// A subnegotiation past the bound is dropped whole, and what follows it
// is read as ever.
TEST(TelnetStream, AnOverLongSubnegotiationIsDroppedAndTheStreamGoesOn)
{
    QByteArray stream;
    AppendSubnegotiation(stream, kComPort, QByteArray(StreamReader::kMaxSubnegotiationBytes + 10, 'x'));
    stream += "after";
    Told told;
    StreamReader reader;
    reader.Feed(stream, told);
    EXPECT_TRUE(told.log.isEmpty()) << told.log.toStdString();
    EXPECT_EQ(told.data, QByteArray("after"));
}

TEST(TelnetStream, EscapingDoublesEveryIacAndNothingElse)
{
    QByteArray out;
    AppendEscaped(out, QByteArray::fromHex("ff00ffff41"));
    EXPECT_EQ(out.toHex(), QByteArray("ffff00ffffffff41"));
}

// COM-PORT-OPTION's commands by their payloads: a baud rate in four bytes
// big-endian, the others in one, and nothing for a payload of the wrong
// size.
TEST(ComPortOption, RequestsAreParsedByTheirCommandsSizes)
{
    using namespace com_port;
    const struct {
        QByteArray payload;
        std::optional<quint32> number;
    } cases[] = {
        {QByteArray::fromHex("0100004b00"), 19200},
        {QByteArray::fromHex("01004b00"), std::nullopt},
        {QByteArray::fromHex("0207"), 7},
        {QByteArray::fromHex("020708"), std::nullopt},
        {QByteArray::fromHex("05"), std::nullopt},
        {QByteArray::fromHex("08"), 0},
        {QByteArray::fromHex("fdf7"), std::nullopt},
        {QByteArray(), std::nullopt},
    };
    for (const auto& [payload, number] : cases) {
        const std::optional<Request> request = ParseRequest(payload);
        ASSERT_EQ(request.has_value(), number.has_value()) << payload.toHex().toStdString();
        if (request) {
            EXPECT_EQ(request->number, *number) << payload.toHex().toStdString();
        }
    }
    EXPECT_EQ(ParseRequest(QByteArray("\0pyserial", 9))->text, QByteArray("pyserial"));
}

// A reply is the command's code plus 100 and the value in force, a 0xFF in
// it doubled.
TEST(ComPortOption, RepliesCarryTheValueInForceEscaped)
{
    using namespace com_port;
    QByteArray baud;
    AppendReply(baud, kSetBaudRate, 0x0000FF00);
    EXPECT_EQ(baud.toHex(), QByteArray("fffa2c650000ffff00fff0"));
    QByteArray parity;
    AppendReply(parity, kSetParity, kParityEven);
    EXPECT_EQ(parity.toHex(), QByteArray("fffa2c6703fff0"));
    QByteArray resume;
    AppendReply(resume, kFlowControlResume, 0);
    EXPECT_EQ(resume.toHex(), QByteArray("fffa2c6dfff0"));
}

}  // namespace
}  // namespace quillon::test

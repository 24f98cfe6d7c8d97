#include "forwarding/modbus_rtu.h"
#include "forwarding/rtu_answers.h"

namespace quillon::dialect {

namespace {

using namespace modbus;

// What a header's length may count: the unit and a function code at the
// least, the unit and the largest PDU (253 bytes) at the most.
constexpr qsizetype kLeastCounted = 2;
constexpr qsizetype kMostCounted = 254;

// The request's PDU goes to the line as an RTU frame for its unit; its
// header stays behind for the answer.
Command FromMbap(QByteArrayView datagram, const Framing&, const Peer& from)
{
    QString wrong;
    if (datagram.size() < kHeaderBytes + 1) {
        wrong = QStringLiteral("%1 bytes are too few for a header and a function code").arg(datagram.size());
    } else if (const quint16 protocol = BigEndian16(datagram, kProtocolIdAt); protocol != kModbusProtocolId) {
        wrong = QStringLiteral("its protocol id is %1, not 0").arg(protocol);
    } else if (const qsizetype length = BigEndian16(datagram, kLengthAt); length != datagram.size() - kHeaderUnitAt) {
        wrong = QStringLiteral("its header counts %1 bytes after the length, and %2 came")
                    .arg(length)
                    .arg(datagram.size() - kHeaderUnitAt);
    }
    if (!wrong.isEmpty())
        return {.refused = QStringLiteral("%1 request from %2 refused, nothing written: %3")
                               .arg(from.OnConnection() ? QStringLiteral("Modbus TCP") : QStringLiteral("Modbus/UDP"),
                                    from.ToString(), wrong)};
    Command command {.rewritten = WithCrc(datagram.sliced(kHeaderUnitAt)),
                     .replyHeader = datagram.first(kHeaderBytes).toByteArray()};
    command.bytes = command.rewritten;
    return command;
}

// A stream of requests (Modbus TCP): each is as long as its header says.
// A header that is not Modbus's, or counts no function code or more than
// the largest PDU, leaves no way to find the next request.
qsizetype MbapInStream(QByteArrayView stream, const Framing&)
{
    if (stream.size() < kHeaderUnitAt)
        return 0;
    const qsizetype length = BigEndian16(stream, kLengthAt);
    if (BigEndian16(stream, kProtocolIdAt) != kModbusProtocolId || length < kLeastCounted || length > kMostCounted)
        return -1;
    const qsizetype whole = kHeaderUnitAt + length;
    return stream.size() < whole ? 0 : whole;
}

// The RTU frame's unit and PDU go back after the request's header, with
// their length: the CRC is the line's business.
QString ToMbap(QByteArray& reply, QByteArrayView frame, const Framing&, QByteArrayView header)
{
    if (header.isEmpty() || frame.size() < 4)
        return QStringLiteral("Modbus answer with no request on the line discarded");
    const qsizetype length = frame.size() - kCrcBytes;
    reply.append(header.first(kLengthAt));
    AppendBigEndian16(reply, quint16(length));
    reply.append(frame.first(length));
    return {};
}

QByteArray GatewayTargetFailed(QByteArrayView command, QByteArrayView header)
{
    if (header.isEmpty() || command.size() < 2)
        return {};
    QByteArray exception = header.first(kLengthAt).toByteArray();
    AppendBigEndian16(exception, 3);  // unit, function code, exception code
    exception.append(header[kHeaderUnitAt]);
    exception.append(char(quint8(command[kFunctionAt]) | kExceptionFlag));
    exception.append(char(kGatewayTargetFailedToRespond));
    return exception;
}

}  // namespace

// Made at its first use: other files' statics may ask for it.
const Dialect& ModbusUdp()
{
    static const Dialect kDialect {
        .name = "modbus-udp",
        .help = "a gateway: Modbus/UDP datagrams and Modbus TCP requests to RTU on the line, answers back with their "
                "transaction id; no answer in time is exception 0x0B",
        .framing = {.commandEnd = {}, .zeroEndsText = false, .answerStart = {}, .answerEnd = {}, .answerSuffix = {}},
        .gapIsSilentInterval = true,
        .oneAtATime = true,
        .datagramDissector = "mbudp",
        .streamDissector = "mbtcp",
        .lineDissector = "mbrtu",
        .commandOf = FromMbap,
        .commandInStream = MbapInStream,
        .gather = GatherRtu,
        .silence = SilenceRtu,
        .abandon = AbandonRtu,
        .reply = ToMbap,
        .noAnswer = GatewayTargetFailed,
        .answered = AnsweredUnlessBroadcast,
    };
    return kDialect;
}

}  // namespace quillon::dialect

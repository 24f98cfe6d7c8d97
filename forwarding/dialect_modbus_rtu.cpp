#include "forwarding/delimited_answers.h"
#include "forwarding/modbus_rtu.h"
#include "forwarding/rtu_answers.h"

namespace quillon::dialect {

namespace {

// RTU frames over TCP: each as long as its function code says. One whose
// length is not its own takes what has come.
qsizetype RtuInStream(QByteArrayView stream, const Framing&)
{
    const std::optional<qsizetype> length = modbus::RequestLength(stream);
    if (!length)
        return 0;
    if (*length == 0)
        return stream.size();
    return stream.size() < *length ? 0 : *length;
}

}  // namespace

// Made at its first use: other files' statics may ask for it.
const Dialect& ModbusRtu()
{
    static const Dialect kDialect {
        .name = "modbus-rtu",
        .help = "a datagram is one RTU frame; answers framed by Modbus rules, a wrong CRC dropped; one request on the "
                "line at a time",
        .framing = {.commandEnd = {}, .zeroEndsText = false, .answerStart = {}, .answerEnd = {}, .answerSuffix = {}},
        .gapIsSilentInterval = true,
        .oneAtATime = true,
        .datagramDissector = "mbrtu",
        .streamDissector = "mbrtu",
        .lineDissector = "mbrtu",
        .commandOf = CommandThroughEnd,
        .commandInStream = RtuInStream,
        .gather = GatherRtu,
        .silence = SilenceRtu,
        .abandon = AbandonRtu,
        .reply = ReplyDelimited,
        .noAnswer = nullptr,
        .answered = AnsweredUnlessBroadcast,
    };
    return kDialect;
}

}  // namespace quillon::dialect

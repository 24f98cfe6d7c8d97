#include "forwarding/delimited_answers.h"
#include "forwarding/rtu_answers.h"

namespace quillon::dialect {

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
        .lineDissector = "mbrtu",
        .commandOf = CommandThroughEnd,
        .commandInStream = CommandInStream,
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

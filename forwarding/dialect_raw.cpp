#include "forwarding/delimited_answers.h"

namespace quillon::dialect {

// Made at its first use: other files' statics may ask for it.
const Dialect& Raw()
{
    static const Dialect kDialect {
        .name = "raw",
        .help = "the whole datagram; an answer ends after a silence",
        .framing = {.commandEnd = {}, .zeroEndsText = false, .answerStart = {}, .answerEnd = {}, .answerSuffix = {}},
        .gapIsSilentInterval = true,
        .oneAtATime = false,
        .datagramDissector = "data-text-lines",
        .lineDissector = "data-text-lines",
        .commandOf = CommandThroughEnd,
        .commandInStream = CommandInStream,
        .gather = GatherDelimited,
        .silence = SilenceDelimited,
        .abandon = nullptr,
        .reply = ReplyDelimited,
        .noAnswer = nullptr,
        .answered = nullptr,
    };
    return kDialect;
}

}  // namespace quillon::dialect

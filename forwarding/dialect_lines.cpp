#include "forwarding/delimited_answers.h"

namespace quillon::dialect {

// Made at its first use: other files' statics may ask for it.
const Dialect& Lines()
{
    static const Dialect kDialect {
        .name = "lines",
        .help = "through the first LF; an answer up to and with its LF, sent as it came",
        .framing =
            {.commandEnd = "\n", .zeroEndsText = false, .answerStart = {}, .answerEnd = "\n", .answerSuffix = {}},
        .gapIsSilentInterval = false,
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

#include "forwarding/delimited_answers.h"

namespace quillon::dialect {

// Made at its first use: other files' statics may ask for it.
const Dialect& Bang()
{
    static const Dialect kDialect {
        .name = "bang",
        .help = "a command through its first CR; an answer \"!\" ... CR, sent with one more CR",
        .framing = {},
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

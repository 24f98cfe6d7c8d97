#include "forwarding/delimited_answers.h"

namespace quillon::dialect {

// Made at its first use: other files' statics may ask for it.
const Dialect& Lines()
{
    static const Dialect kDialect = TextDialect(
        "lines", "through the first LF; an answer up to and with its LF, sent as it came",
        {.commandEnd = "\n", .zeroEndsText = false, .answerStart = {}, .answerEnd = "\n", .answerSuffix = {}}, false);
    return kDialect;
}

}  // namespace quillon::dialect

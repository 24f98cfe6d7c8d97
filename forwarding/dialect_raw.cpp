#include "forwarding/delimited_answers.h"

namespace quillon::dialect {

// Made at its first use: other files' statics may ask for it.
const Dialect& Raw()
{
    static const Dialect kDialect = TextDialect(
        "raw", "the whole datagram; an answer ends after a silence",
        {.commandEnd = {}, .zeroEndsText = false, .answerStart = {}, .answerEnd = {}, .answerSuffix = {}}, true);
    return kDialect;
}

}  // namespace quillon::dialect

#include "forwarding/delimited_answers.h"

namespace quillon::dialect {

// Made at its first use: other files' statics may ask for it.
const Dialect& Bang()
{
    static const Dialect kDialect = TextDialect(
        "bang", "a command through its first CR; an answer \"!\" ... CR, sent with one more CR", Framing {}, false);
    return kDialect;
}

}  // namespace quillon::dialect

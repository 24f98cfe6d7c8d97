#pragma once

#include "forwarding/allow_list.h"
#include "forwarding/dialect.h"

#include <optional>

namespace quillon {

// What the forwarding goes by, given as a whole.
struct ForwardingRules {
    const Dialect* dialect = &BangDialect();
    // The dialect's framing on the line, with any part the user set.
    Framing framing {};
    AllowList allowed {};
    // Set: one command on the line at a time, each waiting this long for
    // its answer before the next goes out.
    std::optional<int> answerTimeoutMs;
};

}  // namespace quillon

#pragma once

#include <QString>

namespace quillon {

// The message of the exception being handled: the text the user sees for
// it. Call only inside a catch block.
QString CurrentFailureMessage();

// Exceptions must never cross Qt's event loop: whatever the loop calls runs
// through RunGuarded, which hands the message of a failure to `report`.
template <typename Handler, typename Report>
void RunGuarded(Handler&& handler, Report&& report)
{
    try {
        handler();
    } catch (...) {
        report(CurrentFailureMessage());
    }
}

}  // namespace quillon

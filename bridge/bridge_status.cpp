/*
 * Holds the one table that ties each total to the words and the script key it is reported under,
 * so that reports can walk it instead of naming the totals themselves.
 */
#include "bridge/bridge_status.h"

#include <array>

namespace quillon {

std::span<const BridgeTotals::Field> BridgeTotals::Fields()
{
    // Static, because the span returned points into it. A new total needs a row and a higher
    // count: with 14 and no row, the last entry would hold null pointers.
    static constexpr std::array<Field, 13> kFields {{
        {&BridgeTotals::datagramsIn, "datagrams in", "datagrams_in"},
        {&BridgeTotals::tcpCommandsIn, "tcp commands in", "tcp_commands_in", true},
        {&BridgeTotals::brokerRequestsIn, "broker requests in", "broker_requests_in", true},
        {&BridgeTotals::commandsWritten, "commands written", "commands_written"},
        {&BridgeTotals::answersSent, "answers sent", "answers_sent"},
        {&BridgeTotals::nowhereToGo, "nowhere to go", "nowhere_to_go"},
        {&BridgeTotals::refused, "refused", "refused"},
        {&BridgeTotals::failures, "failures", "failures"},
        {&BridgeTotals::reopens, "reopens", "reopens"},
        {&BridgeTotals::overruns, "overruns", "overruns", true},
        {&BridgeTotals::parityErrors, "parity errors", "parity_errors", true},
        {&BridgeTotals::framingErrors, "framing errors", "framing_errors", true},
        {&BridgeTotals::breaks, "breaks", "breaks", true},
    }};
    return kFields;
}

}  // namespace quillon

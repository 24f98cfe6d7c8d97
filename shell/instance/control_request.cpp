/*
 * Finds one request at the front of the bytes received, keeping no state between calls.
 */
#include "shell/instance/control_request.h"

namespace quillon {

std::optional<ControlRequest> ControlRequestIn(QByteArrayView received)
{
    const QByteArrayView first = received.first(std::min(received.size(), kMaxControlRequestBytes));
    const qsizetype end = first.indexOf('\n');
    if (end < 0 && first.size() < kMaxControlRequestBytes)
        return std::nullopt;
    // "status\n" gives the line "status" and consumed 7, the line end included.
    const qsizetype consumed = end < 0 ? first.size() : end + 1;
    return ControlRequest {first.first(consumed).trimmed().toByteArray(), consumed};
}

}  // namespace quillon

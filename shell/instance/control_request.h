#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace quillon {

// How long either end of a control socket waits for the other: a client
// that says nothing is let go, and one that gets no answer gives up.
inline constexpr int kControlDeadlineMs = 5000;

// A request to the control socket is one short line; anything longer is
// not a client of ours, and is taken as a request of its first bytes.
inline constexpr qsizetype kMaxControlRequestBytes = 255;

struct ControlRequest {
    QByteArray line;  // without the line's end and surrounding blanks
    qsizetype consumed = 0;  // what follows is no longer the request's
};

// The request in what a client has sent so far, once it is whole: a line,
// or kMaxControlRequestBytes without one.
std::optional<ControlRequest> ControlRequestIn(QByteArrayView received);

}  // namespace quillon

#pragma once

#include "forwarding/peer.h"

#include <QByteArray>

#include <deque>
#include <optional>

namespace quillon {

struct QueuedCommand {
    QByteArray bytes;
    Peer from;
    quint64 id = 0;
    // The line has taken the whole command; only then can it be answered.
    bool written = false;
    // What its answer goes back with, as the dialect made it.
    QByteArray replyHeader;
};

// With one command on the line at a time: the command whose answer is
// awaited and those waiting behind it, first in, first out.
struct CommandQueue {
    std::optional<QueuedCommand> onLine;
    std::deque<QueuedCommand> waiting;
};

// State shared by the command and answer directions for the whole run.
struct ForwardingState {
    // The controller that sent the latest datagram; none before the first.
    std::optional<Peer> Destination;
    // The latest command accepted for the line, and the latest it took whole.
    quint64 LastCommandId = 0;
    quint64 LastWrittenId = 0;
    // Present only with one command on the line at a time.
    std::optional<CommandQueue> Queue;
};

}  // namespace quillon

#pragma once

#include "forwarding/peer.h"

#include <QByteArray>

#include <deque>
#include <optional>

namespace quillon {

inline constexpr char kCarriageReturn = 13;
inline constexpr char kExclamationMark = 33;

// Largest payload of one UDP datagram over IPv4.
inline constexpr int kMaxDatagramBytes = 65507;
// The framed answer adds a leading "!" and a closing carriage return to the
// collected text, whose own last byte is the device's carriage return.
inline constexpr int kMaxAnswerBodyBytes = kMaxDatagramBytes - 3;

// Commands that may wait for the line with one command at a time.
inline constexpr std::size_t kMaxWaitingCommands = 256;

struct QueuedCommand {
    QByteArray bytes;
    Peer from;
    quint64 id = 0;
    // The line has taken the whole command; only then can it be answered.
    bool written = false;
    // A Modbus/UDP request's header, which its answer goes back with.
    QByteArray mbap;
};

// With one command on the line at a time: the command whose answer is
// awaited and those waiting behind it, first in, first out.
struct CommandQueue {
    int answerTimeoutMs = 1000;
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
    QByteArray AnswerText;
    // Set while the rest of an over-long answer is skipped up to its end.
    bool SkippingOverlongAnswer = false;
};

}  // namespace quillon

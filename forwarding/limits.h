#pragma once

#include <cstddef>

namespace quillon {

// Largest payload of one UDP datagram over IPv4.
inline constexpr int kMaxDatagramBytes = 65507;
// The longest answer a plain start sends on, before its carriage return:
// the datagram adds a leading "!" and a closing carriage return to it and
// the device's own carriage return.
inline constexpr int kMaxAnswerBodyBytes = kMaxDatagramBytes - 3;

// Commands that may wait for the line with one command at a time.
inline constexpr std::size_t kMaxWaitingCommands = 256;
// How long a command on the line waits for its answer, unless told.
inline constexpr int kDefaultAnswerTimeoutMs = 1000;

}  // namespace quillon

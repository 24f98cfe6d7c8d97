#pragma once

#include "forwarding/peer.h"

#include <QByteArray>

#include <optional>

namespace quillon {

inline constexpr char kCarriageReturn = 13;
inline constexpr char kExclamationMark = 33;

// Largest payload of one UDP datagram over IPv4.
inline constexpr int kMaxDatagramBytes = 65507;
// The framed answer adds a leading "!" and a closing carriage return to the
// collected text, whose own last byte is the device's carriage return.
inline constexpr int kMaxAnswerBodyBytes = kMaxDatagramBytes - 3;

// State shared by the command and answer directions for the whole run.
struct ForwardingState {
    // The controller that sent the latest datagram; none before the first.
    std::optional<Peer> Destination;
    QByteArray AnswerText;
    // Set while the rest of an over-long answer is skipped up to its end.
    bool SkippingOverlongAnswer = false;
};

}  // namespace quillon

#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace quillon {

inline constexpr char kCarriageReturn = 13;
inline constexpr char kExclamationMark = 33;

// Largest payload of one UDP datagram over IPv4.
inline constexpr int kMaxDatagramBytes = 65507;
// The framed answer adds a leading "!" and a closing carriage return to the
// collected text, whose own last byte is the device's carriage return.
inline constexpr int kMaxAnswerBodyBytes = kMaxDatagramBytes - 3;

// State shared by the command and answer handlers for the whole run.
struct ForwardingState {
    QString PeerHost = QStringLiteral("192.168.0.1");
    std::int32_t PeerPort = 7777;
    QByteArray RxChunk;
    QByteArray AnswerText;
    // Set while the rest of an over-long answer is skipped up to its end.
    bool SkippingOverlongAnswer = false;
};

}  // namespace quillon

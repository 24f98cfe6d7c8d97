#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <chrono>
#include <optional>

namespace quillon {

// Where commands end in datagrams and answers in what the device sends.
// Each dialect has its own; the user may set any part otherwise.
struct Framing {
    // The command runs through the first of these, which goes with it; a
    // datagram without one carries no command. Empty: the whole datagram,
    // byte for byte.
    QByteArray commandEnd = "\r";
    // A zero byte ends the datagram's text before the command's end is
    // looked for.
    bool zeroEndsText = true;
    // Drops what was gathered and starts the answer anew; it is not kept,
    // and every answer datagram starts with it. Empty: the first byte after
    // an answer starts the next one.
    QByteArray answerStart = "!";
    // Ends an answer and is kept in it. Empty: only silence ends one.
    QByteArray answerEnd = "\r";
    // Goes after each answer in its datagram.
    QByteArray answerSuffix = "\r";
    // Silence on the line that also ends an answer; none: never. Where a
    // dialect knows its answers' lengths, only one whose length cannot be
    // known ends in silence.
    std::optional<std::chrono::microseconds> answerGap {};

    bool operator==(const Framing&) const = default;
};

// The silence that ends a frame on a line: three and a half characters,
// and at least 1.75 ms, as Modbus RTU has it.
std::chrono::microseconds SilentInterval(int baudRate, int bitsPerCharacter);

// The part of a datagram that goes to the device under `framing`.
QByteArrayView CommandText(QByteArrayView datagram, const Framing& framing = {});

// How many bytes at the start of `stream` make its first whole command
// under `framing`: through the command's end, or all of it when there is
// none; 0 while no command is whole.
qsizetype CommandInStream(QByteArrayView stream, const Framing& framing);

}  // namespace quillon

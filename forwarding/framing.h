#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <chrono>
#include <optional>

namespace quillon {

// How commands are cut out of datagrams and answers out of what the device
// sends: one instrument's dialect.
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
    // Silence on the line that also ends an answer; none: never.
    std::optional<std::chrono::microseconds> answerGap;
    // Answers are Modbus RTU frames: their length comes from their function
    // code, and one whose CRC is wrong is dropped. The answer gap is then
    // the silent interval that ends a frame whose length cannot be known.
    bool modbusRtu = false;
    // Datagrams are Modbus/UDP (an MBAP header and a PDU), carried to the
    // line as RTU frames and back with the request's transaction id.
    bool modbusGateway = false;

    bool operator==(const Framing&) const = default;
};

// The dialects a bridge speaks by name; each other framing is one of these
// with some parts set otherwise.
enum class Protocol { Bang, Lines, Raw, ModbusRtu, ModbusUdp };

// The protocol's framing, its answer gap (if it has one) worked out for a
// line of `bitsPerCharacter` at `baudRate`.
Framing FramingOf(Protocol protocol, int baudRate, int bitsPerCharacter);

// The silence that ends a frame on a line: three and a half characters,
// and at least 1.75 ms, as Modbus RTU has it.
std::chrono::microseconds SilentInterval(int baudRate, int bitsPerCharacter);

// The part of a datagram that goes to the device under `framing`.
QByteArrayView CommandText(QByteArrayView datagram, const Framing& framing = {});

}  // namespace quillon

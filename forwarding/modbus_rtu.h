#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace quillon::modbus {

// Modbus RTU's CRC-16 (polynomial 0xA001 reflected, starting at 0xFFFF),
// sent low byte first after the frame.
quint16 Crc(QByteArrayView bytes);
// The frame with its CRC after it.
QByteArray WithCrc(QByteArrayView frame);
// Whether the last two bytes of `frame` are the CRC of the rest.
bool CrcMatches(QByteArrayView frame);

// How long the answer that begins with `answer` is, CRC included, by the
// rules of its function code (an exception answer is five bytes); `request`
// is the frame it answers. None while that cannot be known yet, or for a
// function code whose answers have no length of their own: those end in
// silence.
std::optional<qsizetype> AnswerLength(QByteArrayView answer, QByteArrayView request);

// The unit a request frame is for; 0 is every unit, and none answers.
inline constexpr quint8 kBroadcast = 0;

}  // namespace quillon::modbus

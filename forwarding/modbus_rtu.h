#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace quillon::modbus {

// The unit a request frame is for; 0 is every unit, and none answers.
inline constexpr quint8 kBroadcast = 0;
// Set in an answer's function code when it carries an exception code.
inline constexpr quint8 kExceptionFlag = 0x80;
// The exception a gateway answers with when the unit behind it is silent.
inline constexpr quint8 kGatewayTargetFailedToRespond = 0x0B;

// An RTU frame: unit, function code, data, CRC.
inline constexpr qsizetype kUnitAt = 0;
inline constexpr qsizetype kFunctionAt = 1;
inline constexpr qsizetype kCrcBytes = 2;

// The MBAP header before a Modbus/UDP or Modbus TCP PDU: transaction id,
// protocol id (0), the length of what follows the length, and the unit.
inline constexpr qsizetype kTransactionIdAt = 0;
inline constexpr qsizetype kProtocolIdAt = 2;
inline constexpr qsizetype kLengthAt = 4;
inline constexpr qsizetype kHeaderUnitAt = 6;
inline constexpr qsizetype kHeaderBytes = 7;
inline constexpr quint16 kModbusProtocolId = 0;

// Modbus's numbers on the wire are big-endian (the CRC alone is not).
quint16 BigEndian16(QByteArrayView bytes, qsizetype at);
void AppendBigEndian16(QByteArray& bytes, quint16 value);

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

// How long the request frame that begins with `request` is, CRC included,
// by the rules of its function code: what cuts RTU frames from a byte
// stream. None while that cannot be known yet; 0 for a function code whose
// requests have no length of their own.
std::optional<qsizetype> RequestLength(QByteArrayView request);

}  // namespace quillon::modbus

#include "forwarding/modbus_rtu.h"

#include <QtEndian>

namespace quillon::modbus {

quint16 BigEndian16(QByteArrayView bytes, qsizetype at)
{
    return qFromBigEndian<quint16>(bytes.data() + at);
}

void AppendBigEndian16(QByteArray& bytes, quint16 value)
{
    const qsizetype at = bytes.size();
    bytes.resize(at + 2);
    qToBigEndian(value, bytes.data() + at);
}

quint16 Crc(QByteArrayView bytes)
{
    quint16 crc = 0xFFFF;
    for (const char byte : bytes) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
    }
    return crc;
}

QByteArray WithCrc(QByteArrayView frame)
{
    const quint16 crc = Crc(frame);
    QByteArray out = frame.toByteArray();
    out.append(char(crc & 0xFF)).append(char(crc >> 8));
    return out;
}

bool CrcMatches(QByteArrayView frame)
{
    if (frame.size() < 4)
        return false;
    const quint16 crc = Crc(frame.first(frame.size() - 2));
    return quint8(frame[frame.size() - 2]) == (crc & 0xFF) && quint8(frame[frame.size() - 1]) == (crc >> 8);
}

// Lengths of the answers of the public function codes: address and
// function (2), then what the code carries, then the CRC (2).
std::optional<qsizetype> AnswerLength(QByteArrayView answer, QByteArrayView request)
{
    if (answer.size() < 2)
        return std::nullopt;
    const quint8 function = quint8(answer[kFunctionAt]);
    if (function & kExceptionFlag)
        return 5;  // unit, function code with the flag, exception code, CRC
    const auto byteCount = [&](qsizetype at, qsizetype before) -> std::optional<qsizetype> {
        if (answer.size() <= at)
            return std::nullopt;
        return before + quint8(answer[at]) + 2;
    };
    switch (function) {
    case 0x01:  // read coils
    case 0x02:  // read discrete inputs
    case 0x03:  // read holding registers
    case 0x04:  // read input registers
    case 0x0C:  // get comm event log
    case 0x11:  // report server id
    case 0x14:  // read file record
    case 0x15:  // write file record
    case 0x17:  // read/write multiple registers
        return byteCount(2, 3);
    case 0x05:  // write single coil
    case 0x06:  // write single register
    case 0x0B:  // get comm event counter
    case 0x0F:  // write multiple coils
    case 0x10:  // write multiple registers
        return 8;
    case 0x07:  // read exception status
        return 5;
    case 0x08:  // diagnostics: the request echoed, for the sub-functions that echo
        return request.size() >= 8 ? std::optional<qsizetype>(request.size()) : std::nullopt;
    case 0x16:  // mask write register
        return 10;
    case 0x18:  // read FIFO queue: a two-byte count
        if (answer.size() < 4)
            return std::nullopt;
        return 4 + qsizetype(BigEndian16(answer, 2)) + kCrcBytes;
    default: return std::nullopt;
    }
}

std::optional<qsizetype> RequestLength(QByteArrayView request)
{
    if (request.size() < 2)
        return std::nullopt;
    // unit, function code, a count of bytes at `at` after `before` bytes, then CRC
    const auto byteCount = [&](qsizetype at, qsizetype before) -> std::optional<qsizetype> {
        if (request.size() <= at)
            return std::nullopt;
        return before + quint8(request[at]) + kCrcBytes;
    };
    switch (quint8(request[kFunctionAt])) {
    case 0x01:  // read coils
    case 0x02:  // read discrete inputs
    case 0x03:  // read holding registers
    case 0x04:  // read input registers
    case 0x05:  // write single coil
    case 0x06:  // write single register
    case 0x08:  // diagnostics: sub-function and one word
        return 8;
    case 0x07:  // read exception status
    case 0x0B:  // get comm event counter
    case 0x0C:  // get comm event log
    case 0x11:  // report server id
        return 4;
    case 0x0F:  // write multiple coils
    case 0x10:  // write multiple registers
        return byteCount(6, 7);
    case 0x14:  // read file record
    case 0x15:  // write file record
        return byteCount(2, 3);
    case 0x16:  // mask write register
        return 10;
    case 0x17:  // read/write multiple registers
        return byteCount(10, 11);
    case 0x18:  // read FIFO queue
        return 6;
    case 0x2B:  // encapsulated interface: read device identification
        return 7;
    default: return 0;
    }
}

}  // namespace quillon::modbus

#include "forwarding/framing.h"

#include <algorithm>

namespace quillon {

Framing FramingOf(Protocol protocol, int baudRate, int bitsPerCharacter)
{
    Framing framing;
    switch (protocol) {
    case Protocol::Bang: return framing;
    case Protocol::Lines:
        framing.commandEnd = "\n";
        framing.answerStart = {};
        framing.answerEnd = "\n";
        break;
    case Protocol::Raw:
    case Protocol::ModbusRtu:
    case Protocol::ModbusUdp:
        framing.commandEnd = {};
        framing.answerStart = {};
        framing.answerEnd = {};
        framing.answerGap = SilentInterval(baudRate, bitsPerCharacter);
        framing.modbusRtu = protocol != Protocol::Raw;
        framing.modbusGateway = protocol == Protocol::ModbusUdp;
        break;
    }
    framing.zeroEndsText = false;
    framing.answerSuffix = {};
    return framing;
}

std::chrono::microseconds SilentInterval(int baudRate, int bitsPerCharacter)
{
    const qint64 us = baudRate > 0 ? qint64(3.5 * 1e6 * bitsPerCharacter / baudRate + 0.5) : 0;
    return std::chrono::microseconds(std::max<qint64>(us, 1750));
}

QByteArrayView CommandText(QByteArrayView datagram, const Framing& framing)
{
    QByteArrayView text = datagram;
    if (framing.zeroEndsText) {
        if (const qsizetype zero = text.indexOf('\0'); zero >= 0)
            text = text.first(zero);
    }
    if (framing.commandEnd.isEmpty())
        return text;
    const qsizetype end = text.indexOf(framing.commandEnd);
    return end < 0 ? QByteArrayView() : text.first(end + framing.commandEnd.size());
}

}  // namespace quillon

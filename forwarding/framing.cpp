/*
 * Cuts commands out of a datagram or a byte stream at the configured command end, and works out
 * how long a silence must last to end a frame.
 */
#include "forwarding/framing.h"

#include <algorithm>

namespace quillon {

std::chrono::microseconds SilentInterval(int baudRate, int bitsPerCharacter)
{
    // Adding 0.5 rounds to the nearest microsecond: 10 bits at 9600 baud give 3646, while at
    // 115200 baud the 304 is raised to 1750 below.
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

qsizetype CommandInStream(QByteArrayView stream, const Framing& framing)
{
    if (framing.commandEnd.isEmpty())
        return stream.size();
    const qsizetype end = stream.indexOf(framing.commandEnd);
    return end < 0 ? 0 : end + framing.commandEnd.size();
}

}  // namespace quillon

#pragma once

#include <QtGlobal>

namespace quillon {

// What the serial port counted going wrong as it received: characters lost
// to a full receiver (overrun), with a wrong parity bit, without their stop
// bit (framing), and BREAKs. The counts run from when the port's driver
// started them; only what they grew by means anything to us.
struct LineErrors {
    qint64 overruns = 0;
    qint64 parity = 0;
    qint64 framing = 0;
    qint64 breaks = 0;

    bool operator==(const LineErrors&) const = default;
    LineErrors operator-(const LineErrors& before) const
    {
        return {overruns - before.overruns, parity - before.parity, framing - before.framing, breaks - before.breaks};
    }
};

// RFC 2217's NOTIFY-LINESTATE bits for what grew between two counts.
quint8 LineStateBits(const LineErrors& grown);

}  // namespace quillon

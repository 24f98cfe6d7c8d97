/*
 * Cuts a datagram down to its first carriage return, kept, and yields nothing if a zero byte or
 * the end comes first.
 */
#include "forwarding/command_text.h"

#include "forwarding/forwarding_state.h"

namespace quillon {

QByteArrayView CommandText(QByteArrayView datagram)
{
    const qsizetype zero = datagram.indexOf('\0');
    const QByteArrayView text = zero < 0 ? datagram : datagram.first(zero);
    const qsizetype cr = text.indexOf(kCarriageReturn);
    return cr < 0 ? QByteArrayView() : text.first(cr + 1);
}

}  // namespace quillon

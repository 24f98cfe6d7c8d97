#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace quillon {

// The part of a datagram that goes to the device: its text (up to the first
// zero byte) through the first carriage return, or nothing when the text
// holds no carriage return.
QByteArrayView CommandText(QByteArrayView datagram);

}  // namespace quillon

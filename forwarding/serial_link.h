#pragma once

#include <QByteArrayView>

namespace quillon {

// What the forwarding needs of the serial line; what the line receives is
// pushed into the forwarding by whoever owns both.
class SerialLink {
public:
    virtual ~SerialLink() = default;

    // Returns once all bytes are handed to the line; throws EComPort when
    // the port is closed (even for 0 bytes), refuses, or times out.
    virtual void Write(QByteArrayView bytes) = 0;
};

}  // namespace quillon

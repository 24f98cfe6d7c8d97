#pragma once

#include <QByteArray>

namespace quillon {

// What the forwarding handlers need of the serial line.
class SerialLink {
public:
    virtual ~SerialLink() = default;

    // Returns once all `count` bytes are handed to the line; throws EComPort
    // when the port is closed (even for 0 bytes), refuses, or times out.
    virtual void Write(const char* data, int count) = 0;

    // Returns at once with at most `count` of the bytes already received.
    virtual QByteArray ReadStr(int count) = 0;
};

}  // namespace quillon

#pragma once

#include <QByteArray>
#include <QString>

namespace quillon {

// What the forwarding handlers need of the UDP endpoint.
class DatagramEndpoint {
public:
    virtual ~DatagramEndpoint() = default;

    // Where the next SendDatagram goes.
    virtual void SetRemote(const QString& host, int port) = 0;

    // Copies the datagram being reported into `buffer` (no terminator) and
    // returns its length; the datagram is not consumed.
    virtual int ReadDatagram(char* buffer, int size) = 0;

    // Sends `data` as one datagram to the remote set last; throws
    // UDPSockError when there is no usable destination.
    virtual void SendDatagram(const QByteArray& data) = 0;
};

}  // namespace quillon

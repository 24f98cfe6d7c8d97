#pragma once

#include "forwarding/datagram_endpoint.h"
#include "platform/udp_socket.h"

#include <QHostAddress>
#include <QObject>

#include <functional>

namespace quillon {

// The UDP endpoint: one IPv4 socket bound on the address asked for (every
// local address unless --listen says otherwise), answers sent from that
// same socket, each received datagram pushed once.
class UdpEndpoint : public QObject, public DatagramEndpoint {
    Q_OBJECT

public:
    explicit UdpEndpoint(QObject* parent = nullptr);

    // Rebinds to `port` on `address`, all local IPv4 addresses unless said
    // otherwise (0 picks a free port); throws UdpBindError when the socket
    // cannot be bound.
    void SetLocalPort(int port, const QHostAddress& address = QHostAddress::AnyIPv4);
    // Takes no more datagrams.
    void Close() { socket_.Close(); }
    // The port bound: the one asked for, or the one picked for 0.
    int BoundPort() const { return socket_.BoundPort(); }

    bool SendDatagram(QByteArrayView data, const Peer& to) override;

    // Every datagram that arrives, with its sender; the bytes are valid
    // during the call only. Must not throw.
    std::function<void(QByteArrayView datagram, const Peer& from)> OnDatagram;

private:
    UdpSocket socket_;
};

}  // namespace quillon

#pragma once

#include "forwarding/datagram_endpoint.h"

#include <QObject>
#include <QUdpSocket>

#include <functional>

namespace quillon {

// The UDP endpoint: one IPv4 socket bound on all local addresses, answers
// sent from that same socket, each received datagram pushed once.
class TNMUDP : public QObject, public DatagramEndpoint {
    Q_OBJECT

public:
    // Longest datagram handed to OnDataReceived; longer ones are cut.
    static constexpr int kMaxReportedBytes = 2048;

    explicit TNMUDP(QObject* parent = nullptr);

    // Rebinds to `port` on `address`, all local IPv4 addresses unless said
    // otherwise (0 picks a free port); throws UDPSockError when the socket
    // cannot be bound.
    void SetLocalPort(int port, const QHostAddress& address = QHostAddress::AnyIPv4);
    int LocalPort() const { return localPort_; }
    // The port actually bound, which differs from LocalPort() only for 0.
    int BoundPort() const { return socket_.localPort(); }

    void SendDatagram(const QByteArray& data, const Peer& to) override;

    // Every datagram that arrives, with its sender. Must not throw.
    std::function<void(const QByteArray& datagram, const Peer& from)> OnDataReceived;

private:
    void DrainPendingDatagrams();

    QUdpSocket socket_;
    int localPort_ = 0;
};

}  // namespace quillon

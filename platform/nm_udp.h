#pragma once

#include "forwarding/datagram_endpoint.h"

#include <QNetworkDatagram>
#include <QObject>
#include <QUdpSocket>

#include <functional>

namespace quillon {

// The UDP endpoint: one IPv4 socket bound on all local addresses, answers
// sent from that same socket, each received datagram reported once.
class TNMUDP : public QObject, public DatagramEndpoint {
    Q_OBJECT

public:
    // Longest datagram handed to OnDataReceived; longer ones are cut.
    static constexpr int kMaxReportedBytes = 2048;

    explicit TNMUDP(QObject* parent = nullptr);

    // Rebinds to `port` on all local IPv4 addresses (0 picks a free port);
    // throws UDPSockError when the socket cannot be bound.
    void SetLocalPort(int port);
    int LocalPort() const { return localPort_; }
    // The port actually bound, which differs from LocalPort() only for 0.
    int BoundPort() const { return socket_.localPort(); }

    QString RemoteHost;
    int RemotePort = 0;

    void SetRemote(const QString& host, int port) override;
    int ReadDatagram(char* buffer, int size) override;
    void SendDatagram(const QByteArray& data) override;

    std::function<void(int NumberBytes, const QString& FromIP, int Port)> OnDataReceived;

private:
    void DrainPendingDatagrams();
    QHostAddress ResolveRemote() const;

    QUdpSocket socket_;
    int localPort_ = 0;
    QNetworkDatagram current_;
};

}  // namespace quillon

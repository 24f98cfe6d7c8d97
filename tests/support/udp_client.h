#pragma once

#include <QNetworkDatagram>
#include <QUdpSocket>

#include <deque>
#include <optional>

namespace quillon::test {

// A controller on 127.0.0.1 (or another loopback address) with a port of
// its own.
class UdpClient {
public:
    explicit UdpClient(const QHostAddress& address = QHostAddress::LocalHost);

    quint16 Port() const { return socket_.localPort(); }
    void Send(const QByteArray& datagram, quint16 toPort, const QHostAddress& to = QHostAddress::LocalHost);
    // The next datagram that arrives within the deadline.
    std::optional<QByteArray> Next(int deadlineMs = 5000);
    // Everything that has arrived so far without waiting.
    std::deque<QByteArray> TakeArrived();
    // The port the latest datagram came from.
    quint16 LastSenderPort() const { return lastSenderPort_; }

private:
    void Collect();

    QUdpSocket socket_;
    std::deque<QByteArray> arrived_;
    quint16 lastSenderPort_ = 0;
};

}  // namespace quillon::test

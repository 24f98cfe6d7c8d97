#pragma once

#include "forwarding/peer.h"

#include <QByteArrayView>
#include <QHostAddress>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace quillon {

// One datagram socket for the UDP endpoint, IPv4's or IPv6's (which takes
// peers of both families when bound to every address), at the least cost a
// datagram can have: udp_socket_posix.cpp takes every waiting datagram with
// one call per wake-up and sends with one; elsewhere
// udp_socket_portable.cpp does it through QUdpSocket.
class UdpSocket : public QObject {
    Q_OBJECT

public:
    explicit UdpSocket(QObject* parent = nullptr);
    ~UdpSocket() override;

    // Closes what was bound and binds `port` on `address`; false with
    // ErrorString() set when the system refuses.
    bool Bind(const QHostAddress& address, quint16 port);
    void Close();
    const QString& ErrorString() const { return error_; }
    // Whether what the system refused was the address itself (not this
    // machine's, or of a family it does not have), not the port.
    bool AddressRefused() const { return addressRefused_; }
    int BoundPort() const { return boundPort_; }
    void Send(QByteArrayView data, const Peer& to);

    // Each datagram that arrives, whole, with its sender; the bytes are
    // valid during the call only.
    std::function<void(QByteArrayView datagram, const Peer& from)> OnDatagram;

private:
    struct Os;
    void Drain();

    std::unique_ptr<Os> os_;
    QString error_;
    bool addressRefused_ = false;
    int boundPort_ = 0;
};

}  // namespace quillon

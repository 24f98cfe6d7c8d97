/*
 * Sends and receives datagrams through a QUdpSocket that exists only while a port is bound. Bind
 * creates it and connects its signal to Drain, which empties the queue into OnDatagram; Close
 * destroys it, after which Send does nothing.
 */
#include "platform/udp_socket.h"

#include "platform/host_address.h"

#include <QNetworkDatagram>
#include <QUdpSocket>

namespace quillon {

struct UdpSocket::Os {
    QUdpSocket socket;
};

UdpSocket::UdpSocket(QObject* parent) : QObject(parent)
{
}

UdpSocket::~UdpSocket() = default;

void UdpSocket::Close()
{
    os_.reset();
    boundPort_ = 0;
}

bool UdpSocket::Bind(const QHostAddress& address, quint16 port)
{
    // Assigning the new object destroys the earlier socket before bind runs, so the same port can
    // be taken again.
    os_ = std::make_unique<Os>();
    boundPort_ = 0;
    if (!os_->socket.bind(address, port)) {
        error_ = os_->socket.errorString();
        addressRefused_ = os_->socket.error() == QAbstractSocket::SocketAddressNotAvailableError;
        os_.reset();
        return false;
    }
    boundPort_ = os_->socket.localPort();
    connect(&os_->socket, &QUdpSocket::readyRead, this, &UdpSocket::Drain);
    return true;
}

void UdpSocket::Send(QByteArrayView data, const Peer& to)
{
    if (os_)
        os_->socket.writeDatagram(data.data(), data.size(), HostAddressOf(to.address), to.port);
}

// QUdpSocket signals again only once its queue has been emptied; a refusal
// reported for an earlier send surfaces as an invalid read and is skipped.
void UdpSocket::Drain()
{
    int failedReads = 0;
    // OnDatagram may close the socket, hence the test of os_ each time. Sixteen invalid reads,
    // counted over the whole call, end the loop so that errors cannot keep it spinning.
    while (os_ && os_->socket.hasPendingDatagrams() && failedReads < 16) {
        const QNetworkDatagram datagram = os_->socket.receiveDatagram();
        if (!datagram.isValid()) {
            ++failedReads;
            continue;
        }
        if (OnDatagram)
            OnDatagram(datagram.data(), Peer {AddressOf(datagram.senderAddress()), quint16(datagram.senderPort())});
    }
}

}  // namespace quillon

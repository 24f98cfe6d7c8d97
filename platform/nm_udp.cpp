#include "platform/nm_udp.h"

#include "forwarding/failures.h"

#include <QNetworkDatagram>

namespace quillon {

TNMUDP::TNMUDP(QObject* parent) : QObject(parent)
{
    connect(&socket_, &QUdpSocket::readyRead, this, &TNMUDP::DrainPendingDatagrams);
}

void TNMUDP::SetLocalPort(int port, const QHostAddress& address)
{
    socket_.close();
    localPort_ = port;
    if (!socket_.bind(address, quint16(port))) {
        throw UDPSockError(QStringLiteral("Unable to bind UDP port %1: %2").arg(port).arg(socket_.errorString()));
    }
}

void TNMUDP::SendDatagram(const QByteArray& data, const Peer& to)
{
    socket_.writeDatagram(data, QHostAddress(to.address), to.port);
}

// QUdpSocket signals again only once its queue has been emptied, so every
// pending datagram is handled before returning. A refusal reported for an
// earlier send (ICMP unreachable) surfaces as an invalid read and is skipped.
void TNMUDP::DrainPendingDatagrams()
{
    int failedReads = 0;
    while (socket_.hasPendingDatagrams() && failedReads < 16) {
        const QNetworkDatagram datagram = socket_.receiveDatagram(kMaxReportedBytes);
        if (!datagram.isValid()) {
            ++failedReads;
            continue;
        }
        if (OnDataReceived)
            OnDataReceived(datagram.data(), Peer {datagram.senderAddress().toIPv4Address(), quint16(datagram.senderPort())});
    }
}

}  // namespace quillon

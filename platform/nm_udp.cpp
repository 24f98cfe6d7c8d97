/*
 * Passes datagrams from the socket to OnDataReceived, and sends through that same socket.
 */
#include "platform/nm_udp.h"

#include "forwarding/failures.h"

namespace quillon {

TNMUDP::TNMUDP(QObject* parent) : QObject(parent)
{
    socket_.maxBytes = kMaxReportedBytes;
    // The handler is looked up at each datagram, so it may be set after construction; until then
    // datagrams are dropped.
    socket_.OnDatagram = [this](QByteArrayView datagram, const Peer& from) {
        if (OnDataReceived)
            OnDataReceived(datagram, from);
    };
}

void TNMUDP::SetLocalPort(int port, const QHostAddress& address)
{
    // Kept before the bind, so after a throw it still names the port asked for.
    localPort_ = port;
    if (!socket_.Bind(address, quint16(port)))
        throw UDPSockError(QStringLiteral("Unable to bind UDP port %1: %2").arg(port).arg(socket_.ErrorString()));
}

void TNMUDP::SendDatagram(QByteArrayView data, const Peer& to)
{
    socket_.Send(data, to);
}

}  // namespace quillon

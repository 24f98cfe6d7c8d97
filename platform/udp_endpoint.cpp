/*
 * Passes datagrams between the bridge and one UdpSocket, and turns a failed bind into an
 * exception.
 */
#include "platform/udp_endpoint.h"

#include "platform/failures.h"

namespace quillon {

UdpEndpoint::UdpEndpoint(QObject* parent) : QObject(parent)
{
    // OnDatagram is looked up at each arrival, so it may be set or replaced after construction;
    // without it, datagrams are dropped.
    socket_.OnDatagram = [this](QByteArrayView datagram, const Peer& from) {
        if (OnDatagram)
            OnDatagram(datagram, from);
    };
}

void UdpEndpoint::SetLocalPort(int port, const QHostAddress& address)
{
    if (!socket_.Bind(address, quint16(port)))
        throw UdpBindError(QStringLiteral("Unable to bind UDP port %1: %2").arg(port).arg(socket_.ErrorString()),
                           socket_.AddressRefused());
}

bool UdpEndpoint::SendDatagram(QByteArrayView data, const Peer& to)
{
    socket_.Send(data, to);
    return true;
}

}  // namespace quillon

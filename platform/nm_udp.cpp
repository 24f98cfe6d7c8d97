#include "platform/nm_udp.h"

#include "forwarding/failures.h"
#include "platform/failure_report.h"

#include <QHostInfo>

namespace quillon {

TNMUDP::TNMUDP(QObject* parent) : QObject(parent)
{
    connect(&socket_, &QUdpSocket::readyRead, this, &TNMUDP::DrainPendingDatagrams);
}

void TNMUDP::SetLocalPort(int port)
{
    socket_.close();
    localPort_ = port;
    if (!socket_.bind(QHostAddress::AnyIPv4, quint16(port))) {
        throw UDPSockError(QStringLiteral("Unable to bind UDP port %1: %2").arg(port).arg(socket_.errorString()));
    }
}

void TNMUDP::SetRemote(const QString& host, int port)
{
    RemoteHost = host;
    RemotePort = port;
}

int TNMUDP::ReadDatagram(char* buffer, int size)
{
    const QByteArray& data = current_.data();
    const int length = int(qMin<qsizetype>(size, data.size()));
    std::copy_n(data.constData(), length, buffer);
    return length;
}

QHostAddress TNMUDP::ResolveRemote() const
{
    if (RemoteHost.isEmpty())
        throw UDPSockError(QStringLiteral("Null Remote Address"));
    QHostAddress address;
    if (!address.setAddress(RemoteHost)) {
        const QHostInfo info = QHostInfo::fromName(RemoteHost);
        const auto addresses = info.addresses();
        const auto ipv4 = std::find_if(addresses.begin(), addresses.end(), [](const QHostAddress& candidate) {
            return candidate.protocol() == QAbstractSocket::IPv4Protocol;
        });
        if (ipv4 == addresses.end())
            throw UDPSockError(QStringLiteral("Host Lookup Canceled"));
        address = *ipv4;
    }
    if (address == QHostAddress::AnyIPv4)
        throw UDPSockError(QStringLiteral("Null Remote Address"));
    return address;
}

// A datagram the network refuses (port 0, an unreachable host) is lost
// without a report; only a missing destination is a failure.
void TNMUDP::SendDatagram(const QByteArray& data)
{
    socket_.writeDatagram(data, ResolveRemote(), quint16(RemotePort));
}

// QUdpSocket signals again only once its queue has been emptied, so every
// pending datagram is handled before returning. A refusal reported for an
// earlier send (ICMP unreachable) surfaces as an invalid read and is skipped.
void TNMUDP::DrainPendingDatagrams()
{
    int failedReads = 0;
    while (socket_.hasPendingDatagrams() && failedReads < 16) {
        current_ = socket_.receiveDatagram(kMaxReportedBytes);
        if (!current_.isValid()) {
            ++failedReads;
            continue;
        }
        if (!OnDataReceived)
            continue;
        const QHostAddress sender(current_.senderAddress().toIPv4Address());
        RunGuarded([&] {
            OnDataReceived(int(current_.data().size()), sender.toString(), current_.senderPort());
        });
    }
    current_.clear();
}

}  // namespace quillon

/*
 * Sends datagrams and queues the ones that come back. Next and TakeArrived both go through
 * Collect, which moves what the socket holds into arrived_, so a datagram is handed out once, by
 * whichever asks first.
 */
#include "tests/support/udp_client.h"

#include "tests/support/wait.h"

#include <gtest/gtest.h>

namespace quillon::test {

UdpClient::UdpClient(const QHostAddress& address)
{
    if (!socket_.bind(address, 0))
        ADD_FAILURE() << "cannot bind a client socket on " << address.toString().toStdString();
    // Asks for 4 MiB so that a burst can wait in the socket until the test collects it.
    socket_.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4 * 1024 * 1024);
}

void UdpClient::Send(const QByteArray& datagram, quint16 toPort, const QHostAddress& to)
{
    socket_.writeDatagram(datagram, to, toPort);
}

void UdpClient::Collect()
{
    while (socket_.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = socket_.receiveDatagram();
        if (datagram.isValid()) {
            arrived_.push_back(datagram.data());
            // This follows collecting, not handing out: with two datagrams waiting, Next returns
            // the first while the port is already that of the second.
            lastSenderPort_ = quint16(datagram.senderPort());
        }
    }
}

std::optional<QByteArray> UdpClient::Next(int deadlineMs)
{
    WaitFor(
        [this] {
            Collect();
            return !arrived_.empty();
        },
        deadlineMs);
    if (arrived_.empty())
        return std::nullopt;
    QByteArray first = arrived_.front();
    arrived_.pop_front();
    return first;
}

std::deque<QByteArray> UdpClient::TakeArrived()
{
    Collect();
    return std::exchange(arrived_, {});
}

}  // namespace quillon::test

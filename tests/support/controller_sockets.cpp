/*
 * Plays several UDP controllers with plain non-blocking sockets and reads the kernel's own figures
 * for a UDP port. The constructor binds each socket to a port the kernel picks, and Port asks for
 * it afterwards. Send returns once the kernel has the datagram, while Receive sleeps in poll until
 * something arrives and then empties every socket. A controller is named by its index in sockets_,
 * which stays fixed for the object's life.
 */
#include "tests/support/controller_sockets.h"

#include <QFile>
#include <QList>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillon::test {

namespace {

sockaddr_in Loopback(quint16 port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

ControllerSockets::ControllerSockets(int count)
{
    for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        // A large receive buffer lets answers pile up during a flood until Receive is called. The
        // kernel may grant less than asked.
        const int bufferBytes = 4 * 1024 * 1024;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
        const sockaddr_in any = Loopback(0);
        if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0)
            ADD_FAILURE() << "cannot bind a controller socket on 127.0.0.1";
        sockets_.push_back(fd);
    }
}

ControllerSockets::~ControllerSockets()
{
    for (const int fd : sockets_)
        ::close(fd);
}

quint16 ControllerSockets::Port(int controller) const
{
    sockaddr_in address {};
    socklen_t length = sizeof address;
    ::getsockname(sockets_.at(controller), reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

void ControllerSockets::Send(int controller, QByteArrayView datagram, quint16 toPort)
{
    const sockaddr_in to = Loopback(toPort);
    if (::sendto(sockets_.at(controller), datagram.data(), size_t(datagram.size()), 0,
                 reinterpret_cast<const sockaddr*>(&to), sizeof to)
        != datagram.size())
        ADD_FAILURE() << "sendto failed";
}

// Datagrams come back grouped by socket, not in order of arrival across controllers. A timeout
// gives an empty vector.
std::vector<QByteArray> ControllerSockets::Receive(int deadlineMs)
{
    std::vector<pollfd> watch;
    for (const int fd : sockets_)
        watch.push_back({fd, POLLIN, 0});
    std::vector<QByteArray> arrived;
    if (::poll(watch.data(), nfds_t(watch.size()), deadlineMs) <= 0)
        return arrived;
    char buffer[65536];
    for (const int fd : sockets_) {
        // The sockets are non-blocking, so recv returns -1 once one is empty and the loop moves
        // on. Zero is a valid length, an empty datagram, and is kept.
        for (ssize_t length; (length = ::recv(fd, buffer, sizeof buffer, 0)) >= 0;)
            arrived.emplace_back(buffer, qsizetype(length));
    }
    return arrived;
}

UdpSocketCounters CountersOfUdpPort(quint16 port)
{
    QFile table(QStringLiteral("/proc/net/udp"));
    UdpSocketCounters counters;
    if (!table.open(QIODevice::ReadOnly))
        return counters;
    // The table writes ports as four upper-case hex digits after a colon: port 80 is matched as
    // ":0050".
    const QByteArray local = ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (QByteArray line = table.readLine(); !line.isEmpty(); line = table.readLine()) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // sl local rem st tx_queue:rx_queue tr retrnsmt uid timeout inode ref pointer drops
        if (fields.size() < 13 || !fields.at(1).endsWith(local))
            continue;
        // The queue sizes are hex, the part after the colon being the receive side:
        // "00000000:00000300" adds 768 bytes. The drops are decimal. Both are summed, as several
        // sockets may share a port number.
        counters.queuedBytes += fields.at(4).split(':').value(1).toLong(nullptr, 16);
        counters.drops += fields.at(12).toLong();
    }
    return counters;
}

}  // namespace quillon::test

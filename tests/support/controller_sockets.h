#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <vector>

namespace quillon::test {

// Several controllers on 127.0.0.1, each with a port of its own, driven
// without an event loop so that long floods run at the speed of the program
// under test rather than of the test's own loop.
class ControllerSockets {
public:
    explicit ControllerSockets(int count);
    ~ControllerSockets();
    ControllerSockets(const ControllerSockets&) = delete;
    ControllerSockets& operator=(const ControllerSockets&) = delete;

    int Count() const { return int(sockets_.size()); }
    quint16 Port(int controller) const;
    void Send(int controller, QByteArrayView datagram, quint16 toPort);
    // Waits up to `deadlineMs` for the first datagram to any controller, then
    // returns it and everything else already there.
    std::vector<QByteArray> Receive(int deadlineMs);

private:
    std::vector<int> sockets_;
};

// Counters the kernel keeps for the UDP socket bound to `port` on this
// machine: bytes waiting to be read and datagrams dropped for want of room.
struct UdpSocketCounters {
    long queuedBytes = 0;
    long drops = 0;
};
UdpSocketCounters CountersOfUdpPort(quint16 port);

}  // namespace quillon::test

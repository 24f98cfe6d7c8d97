#pragma once

#include "forwarding/peer.h"

#include <QHostAddress>
#include <QString>

#include <functional>
#include <memory>

namespace quillon {

// A listening IPv4 TCP socket on the bridge's loop: every connection that
// comes is accepted at once and handed over as its descriptor, which the
// taker owns. Running out of descriptors costs the newcomer its connection,
// not the loop a busy wait.
class TcpListener {
public:
    TcpListener();
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    // Closes what listened and listens on `port` at `address` (0 picks a
    // port); false with ErrorString() set when the system refuses.
    bool Listen(const QHostAddress& address, quint16 port);
    void Close();
    const QString& ErrorString() const { return error_; }
    // Whether what the system refused was the address itself (not this
    // machine's, or of a family it does not have), not the port.
    bool AddressRefused() const { return addressRefused_; }
    int ListeningPort() const { return port_; }

    // Each accepted connection: its descriptor (non-blocking) and its peer.
    std::function<void(int fd, const Peer& from)> OnAccepted;

private:
    struct Os;
    void Accept();

    std::unique_ptr<Os> os_;
    QString error_;
    bool addressRefused_ = false;
    int port_ = 0;
};

// What every controller's socket is given: no delay for small writes (a
// command and its answer are one segment each), keepalive that notices a
// dead peer within a minute, and a modest send buffer, so that a peer that
// stops reading shows soon in what waits for it.
void TuneControllerSocket(int fd);

}  // namespace quillon

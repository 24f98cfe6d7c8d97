/*
 * Opens a listening socket, watches it for readability and takes all waiting connections at each
 * wake-up. Listen builds the Os object only once bind, listen and getsockname have succeeded, so a
 * non-null os_ means that the socket listens. The watch calls Accept, which tunes each descriptor
 * and passes it to OnAccepted, or closes it when nobody is set to take it.
 */
#include "platform/tcp_listener.h"

#include "platform/io_event_dispatcher.h"
#include "platform/socket_address.h"
#include "platform/socket_error_text.h"

#include <cerrno>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillon {

namespace {

// Connections the system holds for the bridge before it accepts them.
constexpr int kBacklog = 128;
// Past this many silent probes a minute apart in all, a peer is dead.
constexpr int kKeepIdleSeconds = 20;
constexpr int kKeepIntervalSeconds = 10;
// An idle peer that vanishes is given up after 20 + 3 * 10 = 50 seconds.
constexpr int kKeepProbes = 3;
// Keepalive probes idle connections only; this limit covers one with sent data that stays
// unacknowledged.
constexpr unsigned kUnackedTimeoutMs = 60000;
constexpr int kSendBufferBytes = 64 * 1024;

int OpenSpare()
{
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

}  // namespace

void TuneControllerSocket(int fd)
{
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepIdleSeconds, sizeof kKeepIdleSeconds);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepIntervalSeconds, sizeof kKeepIntervalSeconds);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepProbes, sizeof kKeepProbes);
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &kUnackedTimeoutMs, sizeof kUnackedTimeoutMs);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSendBufferBytes, sizeof kSendBufferBytes);
}

struct TcpListener::Os {
    Os(int descriptor, TcpListener& listener)
        : fd(descriptor), spare(OpenSpare()),
          readable(
              descriptor, [](void* context) { static_cast<TcpListener*>(context)->Accept(); }, &listener)
    {
    }
    ~Os()
    {
        ::close(fd);
        if (spare >= 0)
            ::close(spare);
    }

    int fd;
    // Kept open to be given up when descriptors run out: the connection
    // that could not be accepted is then accepted and closed at once, so
    // that it stops waking the loop.
    int spare;
    ReadWatch readable;
};

TcpListener::TcpListener() = default;

TcpListener::~TcpListener() = default;

bool TcpListener::Listen(const QHostAddress& address, quint16 port)
{
    // The old socket goes first, so that the same port can be bound again. A Listen that fails
    // therefore leaves nothing listening and the port at 0.
    Close();
    LocalAddress local = LocalAddressOf(address, port);
    const int fd = OpenSocket(local, SOCK_STREAM);
    if (fd < 0) {
        error_ = SocketErrorText(errno);
        addressRefused_ = RefusesAddress(errno);
        return false;
    }
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // getsockname writes the bound address over the one asked for, which is how a request for port
    // 0 learns the port the system picked.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local.address), local.length) != 0 || ::listen(fd, kBacklog) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&local.address), &local.length) != 0) {
        error_ = SocketErrorText(errno);
        addressRefused_ = RefusesAddress(errno);
        ::close(fd);
        return false;
    }
    port_ = PortOf(local.address);
    os_ = std::make_unique<Os>(fd, *this);
    return true;
}

void TcpListener::Close()
{
    os_.reset();
    port_ = 0;
}

void TcpListener::Accept()
{
    // OnAccepted may call Close, which empties os_, so it is looked at again before each accept.
    while (os_) {
        sockaddr_in6 from {};
        socklen_t length = sizeof from;
        const int fd = ::accept4(os_->fd, reinterpret_cast<sockaddr*>(&from), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // Neither error concerns the listening socket itself: the call was interrupted, or
            // that one connection went away while it waited. The next may be there already.
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            // Closing the spare frees one descriptor, the waiting connection takes it and is
            // closed, and the spare is opened again. If that fails, spare is -1 and the next
            // shortage ends the loop instead.
            if ((errno == EMFILE || errno == ENFILE) && os_->spare >= 0) {
                ::close(os_->spare);
                ::close(::accept(os_->fd, nullptr, nullptr));
                os_->spare = OpenSpare();
                continue;
            }
            // The usual way out is EAGAIN: the queue is empty, and the watch calls again when a
            // connection comes.
            return;
        }
        TuneControllerSocket(fd);
        if (OnAccepted)
            OnAccepted(fd, PeerOf(from));
        else
            ::close(fd);
    }
}

}  // namespace quillon

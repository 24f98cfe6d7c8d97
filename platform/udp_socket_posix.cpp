#include "platform/udp_socket.h"

#include "platform/io_event_dispatcher.h"
#include "platform/socket_address.h"
#include "platform/socket_error_text.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillon {

namespace {

// Datagrams taken with one call: a burst from many controllers costs one
// wake-up and one call for every sixteen.
constexpr unsigned kBatch = 16;
// Room for the largest datagram IPv4 can carry, so that none is ever cut.
constexpr std::size_t kBufferBytes = 65536;
// Link-local senders whose interface is kept; more than a link can hold in
// earnest, so that made-up senders cannot grow it without end.
constexpr std::size_t kMostZones = 1024;

bool LinkLocal(const Peer::Address& address)
{
    return address[0] == 0xfe && (address[1] & 0xc0) == 0x80;
}

}  // namespace

struct UdpSocket::Os {
    Os(int descriptor, UdpSocket& socket)
        : fd(descriptor), readable(std::make_unique<ReadWatch>(
                              descriptor, [](void* context) { static_cast<UdpSocket*>(context)->Drain(); }, &socket)),
          buffers(kBufferBytes * kBatch)
    {
        for (std::size_t i = 0; i < kBatch; ++i)
            parts[i] = {buffers.data() + i * kBufferBytes, kBufferBytes};
    }
    ~Os()
    {
        readable.reset();
        ::close(fd);
    }

    int fd;
    std::unique_ptr<ReadWatch> readable;
    std::vector<char> buffers;
    std::array<mmsghdr, kBatch> messages {};
    std::array<iovec, kBatch> parts {};
    std::array<sockaddr_in6, kBatch> senders {};
    // Bound on IPv6's family: peers of both come in IPv6's form.
    bool ipv6 = false;
    // The interface each link-local sender came in on: its address alone
    // does not say which link an answer must go out on.
    std::map<Peer::Address, std::uint32_t> zones;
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
    Close();
    LocalAddress local = LocalAddressOf(address, port);
    const int fd = OpenSocket(local, SOCK_DGRAM);
    if (fd < 0) {
        error_ = SocketErrorText(errno);
        addressRefused_ = RefusesAddress(errno);
        return false;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local.address), local.length) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&local.address), &local.length) != 0) {
        error_ = SocketErrorText(errno);
        addressRefused_ = RefusesAddress(errno);
        ::close(fd);
        return false;
    }
    boundPort_ = PortOf(local.address);
    os_ = std::make_unique<Os>(fd, *this);
    os_->ipv6 = local.ipv6;
    return true;
}

void UdpSocket::Send(QByteArrayView data, const Peer& to)
{
    if (!os_)
        return;
    // An answer goes back in the family its command came in: on IPv6's
    // socket an IPv4 peer is addressed as IPv6 maps it.
    if (os_->ipv6) {
        sockaddr_in6 destination {};
        destination.sin6_family = AF_INET6;
        destination.sin6_port = htons(to.port);
        std::memcpy(&destination.sin6_addr, to.address.data(), to.address.size());
        if (LinkLocal(to.address)) {
            if (const auto zone = os_->zones.find(to.address); zone != os_->zones.end())
                destination.sin6_scope_id = zone->second;
        }
        ::sendto(os_->fd, data.data(), std::size_t(data.size()), 0, reinterpret_cast<sockaddr*>(&destination),
                 sizeof destination);
        return;
    }
    sockaddr_in destination {};
    destination.sin_family = AF_INET;
    destination.sin_port = htons(to.port);
    destination.sin_addr.s_addr = htonl(to.Ipv4());
    ::sendto(os_->fd, data.data(), std::size_t(data.size()), 0, reinterpret_cast<sockaddr*>(&destination),
             sizeof destination);
}

// Fewer datagrams than asked for means the queue is empty: the notifier
// tells when more come, so no call is spent to hear "nothing more". A
// refusal reported for an earlier send (ICMP unreachable) comes back as an
// error of its own and is passed over.
void UdpSocket::Drain()
{
    Os& os = *os_;
    for (int refusals = 0; refusals < 16;) {
        for (unsigned i = 0; i < kBatch; ++i) {
            os.messages[i].msg_hdr = {&os.senders[i], sizeof(sockaddr_in6), &os.parts[i], 1, nullptr, 0, 0};
        }
        const int got = ::recvmmsg(os.fd, os.messages.data(), kBatch, MSG_DONTWAIT, nullptr);
        if (got < 0) {
            if (errno == EINTR || errno == ECONNREFUSED) {
                ++refusals;
                continue;
            }
            return;
        }
        for (int i = 0; i < got; ++i) {
            const sockaddr_in6& from = os.senders[std::size_t(i)];
            const iovec& part = os.parts[std::size_t(i)];
            const std::size_t length = std::min<std::size_t>(os.messages[std::size_t(i)].msg_len, part.iov_len);
            const Peer peer = PeerOf(from);
            if (from.sin6_family == AF_INET6 && LinkLocal(peer.address)) {
                if (os.zones.size() >= kMostZones && !os.zones.contains(peer.address))
                    os.zones.clear();
                os.zones[peer.address] = from.sin6_scope_id;
            }
            if (OnDatagram)
                OnDatagram(QByteArrayView(static_cast<const char*>(part.iov_base), qsizetype(length)), peer);
            if (!os_)
                return;  // closed by whoever took the datagram
        }
        if (unsigned(got) < kBatch)
            return;
    }
}

}  // namespace quillon

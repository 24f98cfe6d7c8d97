// The least a user-space bridge with Quillon's rules can cost: one epoll
// loop over non-blocking descriptors, nothing else. A datagram's text (up
// to its first zero byte) through its first carriage return goes to the
// line; the device's output is framed byte by byte ("!" starts an answer
// and is not kept, a carriage return ends it) and sent as "!", the answer,
// its carriage return and one more, to the controller that sent the latest
// datagram. The benchmark measures every bridge against it. With
// --tcp-port it takes controllers over TCP instead: the latest connection
// to send is the destination, and its commands are cut from its stream.
//
//   quillon-floor-bridge --device PATH [--udp-port N | --tcp-port N]
//
// Runs until it is killed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr char kCarriageReturn = 13;
constexpr char kExclamationMark = 33;

int OpenLine(const char* path)
{
    const int line = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (line < 0)
        return -1;
    termios attributes {};
    ::tcgetattr(line, &attributes);
    ::cfmakeraw(&attributes);
    ::cfsetspeed(&attributes, B9600);
    attributes.c_cflag |= CLOCAL | CREAD;
    ::tcsetattr(line, TCSANOW, &attributes);
    return line;
}

int OpenSocket(int port, bool tcp)
{
    const int socket = ::socket(AF_INET, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_NONBLOCK, 0);
    const int on = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || (tcp && ::listen(socket, 16) != 0))
        return -1;
    return socket;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* device = nullptr;
    int port = 7777;
    bool tcp = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view name = argv[i];
        if (name == "--device")
            device = argv[i + 1];
        else if (name == "--udp-port" || name == "--tcp-port")
            port = std::atoi(argv[i + 1]);
        tcp = tcp || name == "--tcp-port";
    }
    const int line = device ? OpenLine(device) : -1;
    const int socket = OpenSocket(port, tcp);
    if (line < 0 || socket < 0) {
        std::fprintf(stderr, "usage: quillon-floor-bridge --device PATH [--udp-port N | --tcp-port N]\n");
        return 2;
    }
    const int loop = ::epoll_create1(0);
    epoll_event interest {EPOLLIN, {.fd = line}};
    ::epoll_ctl(loop, EPOLL_CTL_ADD, line, &interest);
    interest.data.fd = socket;
    ::epoll_ctl(loop, EPOLL_CTL_ADD, socket, &interest);

    sockaddr_in latest {};
    bool haveLatest = false;
    int latestConnection = -1;
    std::string stream;  // the start of a command on a connection
    std::string answer;
    char buffer[65536];
    for (;;) {
        epoll_event ready[8];
        const int count = ::epoll_wait(loop, ready, 8, -1);
        for (int i = 0; i < count; ++i) {
            const int fd = ready[i].data.fd;
            if (fd == socket && tcp) {
                const int connection = ::accept4(socket, nullptr, nullptr, SOCK_NONBLOCK);
                const int on = 1;
                ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                interest.data.fd = connection;
                ::epoll_ctl(loop, EPOLL_CTL_ADD, connection, &interest);
                continue;
            }
            if (fd == socket) {
                sockaddr_in from {};
                socklen_t fromLength = sizeof from;
                const ssize_t got =
                    ::recvfrom(socket, buffer, 2048, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
                if (got < 0)
                    continue;
                latest = from;
                haveLatest = true;
                const std::size_t text = ::strnlen(buffer, std::size_t(got));
                const void* cr = std::memchr(buffer, kCarriageReturn, text);
                if (cr)
                    (void)!::write(line, buffer, std::size_t(static_cast<const char*>(cr) - buffer + 1));
                continue;
            }
            if (fd != line) {
                const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
                if (got <= 0) {
                    ::close(fd);
                    continue;
                }
                latestConnection = fd;
                stream.append(buffer, std::size_t(got));
                if (const std::size_t cr = stream.rfind(kCarriageReturn); cr != std::string::npos) {
                    (void)!::write(line, stream.data(), cr + 1);
                    stream.erase(0, cr + 1);
                }
                continue;
            }
            const ssize_t got = ::read(line, buffer, sizeof buffer);
            for (ssize_t b = 0; b < got; ++b) {
                if (buffer[b] == kExclamationMark) {
                    answer.clear();
                } else if (buffer[b] == kCarriageReturn) {
                    answer.insert(answer.begin(), kExclamationMark);
                    answer += "\r\r";
                    if (tcp && latestConnection >= 0)
                        ::send(latestConnection, answer.data(), answer.size(), MSG_NOSIGNAL);
                    else if (haveLatest)
                        ::sendto(socket, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&latest),
                                 sizeof latest);
                    answer.clear();
                } else {
                    answer += buffer[b];
                }
            }
        }
    }
}

// The least a user-space bridge with Quillon's rules can cost: one epoll
// loop over non-blocking descriptors, nothing else. A datagram's text (up
// to its first zero byte) through its first carriage return goes to the
// line; the device's output is framed byte by byte ("!" starts an answer
// and is not kept, a carriage return ends it) and sent as "!", the answer,
// its carriage return and one more, to the controller that sent the latest
// datagram. The benchmark measures every bridge against it.
//
//   quillon-floor-bridge --device PATH [--udp-port N]
//
// Runs until it is killed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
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

int OpenSocket(int port)
{
    const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return -1;
    return socket;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* device = nullptr;
    int port = 7777;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view name = argv[i];
        if (name == "--device")
            device = argv[i + 1];
        else if (name == "--udp-port")
            port = std::atoi(argv[i + 1]);
    }
    const int line = device ? OpenLine(device) : -1;
    const int socket = OpenSocket(port);
    if (line < 0 || socket < 0) {
        std::fprintf(stderr, "usage: quillon-floor-bridge --device PATH [--udp-port N]\n");
        return 2;
    }
    const int loop = ::epoll_create1(0);
    epoll_event interest {EPOLLIN, {.fd = line}};
    ::epoll_ctl(loop, EPOLL_CTL_ADD, line, &interest);
    interest.data.fd = socket;
    ::epoll_ctl(loop, EPOLL_CTL_ADD, socket, &interest);

    sockaddr_in latest {};
    bool haveLatest = false;
    std::string answer;
    char buffer[65536];
    for (;;) {
        epoll_event ready[2];
        const int count = ::epoll_wait(loop, ready, 2, -1);
        for (int i = 0; i < count; ++i) {
            if (ready[i].data.fd == socket) {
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
            const ssize_t got = ::read(line, buffer, sizeof buffer);
            for (ssize_t b = 0; b < got; ++b) {
                if (buffer[b] == kExclamationMark) {
                    answer.clear();
                } else if (buffer[b] == kCarriageReturn) {
                    answer.insert(answer.begin(), kExclamationMark);
                    answer += "\r\r";
                    if (haveLatest)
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

// Drives a serial-network bridge from one or more controllers on 127.0.0.1
// (on ::1 with --ipv6) in a closed loop: sends "Q<n>\r", waits for "!Q<n>\r" to come back, and
// prints the figures as one JSON object.
//
//   quillon-bridge-load --port P [--requests N] [--controllers K]
//                       [--warm-up W] [--timeout-ms T] [--concurrent]
//                       [--pace N] [--tcp-port T [--tcp-controllers J]]
//                       [--ipv6]
//
// --port is the bridge's UDP port (--controllers UDP controllers, 0 for
// none); --tcp-port its TCP port, each of --tcp-controllers (default 1) a
// connection of its own, its answers cut from the stream.
//
// Requests go from the controllers in turn; with --concurrent every
// controller keeps one request of its own in flight at all times (each
// asks "Q<controller>_<n>\r"), and the figures are how many requests a
// second came back and how many to the controller that asked. An answer
// counts as arrived once
// one controller has received it whole; it went to the right controller if
// that is the one that asked; it was split if it took more than one
// datagram. Latency runs from the send to the datagram that completed it.
// With --pace, requests start at most N a second, as a controller that
// polls its instrument sends them: the bridge idles between answers and
// each request wakes it.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Options {
    int port = 0;
    int requests = 2000;
    int controllers = 1;
    int warmUp = 50;
    int timeoutMs = 1000;
    bool concurrent = false;
    int pacePerSecond = 0;  // 0: each request as soon as the one before is back
    int tcpPort = 0;
    int tcpControllers = 0;
    bool ipv6 = false;
};

[[noreturn]] void Usage()
{
    std::fprintf(stderr,
                 "usage: quillon-bridge-load --port P [--requests N] [--controllers K] "
                 "[--warm-up W] [--timeout-ms T] [--concurrent] [--pace N] [--tcp-port T [--tcp-controllers J]] "
                 "[--ipv6]\n");
    std::exit(2);
}

Options Parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view name = argv[i];
        if (name == "--concurrent") {
            options.concurrent = true;
            continue;
        }
        if (name == "--ipv6") {
            options.ipv6 = true;
            continue;
        }
        if (i + 1 >= argc)
            Usage();
        const int value = std::atoi(argv[++i]);
        if (name == "--port")
            options.port = value;
        else if (name == "--requests")
            options.requests = value;
        else if (name == "--controllers")
            options.controllers = value;
        else if (name == "--warm-up")
            options.warmUp = value;
        else if (name == "--timeout-ms")
            options.timeoutMs = value;
        else if (name == "--pace")
            options.pacePerSecond = value;
        else if (name == "--tcp-port")
            options.tcpPort = value;
        else if (name == "--tcp-controllers")
            options.tcpControllers = value;
        else
            Usage();
    }
    if (options.tcpPort > 0 && options.tcpControllers == 0)
        options.tcpControllers = 1;
    if (options.port < 0 || options.port > 65535 || options.requests <= 0 || options.controllers < 0
        || options.controllers + options.tcpControllers <= 0 || (options.controllers > 0 && options.port == 0)
        || (options.tcpControllers > 0 && options.tcpPort <= 0))
        Usage();
    return options;
}

long long NowNs()
{
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

// This machine's loopback address of either family, on `port`.
class Loopback {
public:
    Loopback(int port, bool ipv6) : ipv6_(ipv6)
    {
        v4_.sin_family = AF_INET;
        v4_.sin_port = htons(static_cast<uint16_t>(port));
        v4_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        v6_.sin6_family = AF_INET6;
        v6_.sin6_port = v4_.sin_port;
        v6_.sin6_addr = in6addr_loopback;
    }
    int Family() const { return ipv6_ ? AF_INET6 : AF_INET; }
    const sockaddr* Address() const
    {
        return ipv6_ ? reinterpret_cast<const sockaddr*>(&v6_) : reinterpret_cast<const sockaddr*>(&v4_);
    }
    socklen_t Length() const { return ipv6_ ? sizeof v6_ : sizeof v4_; }

private:
    bool ipv6_;
    sockaddr_in v4_ {};
    sockaddr_in6 v6_ {};
};

struct Outcome {
    bool arrived = false;
    bool toAsker = false;
    int datagrams = 0;
    long long latencyNs = 0;
};

class Controllers {
public:
    // The UDP controllers first, then the TCP ones.
    explicit Controllers(const Options& options) : to_(options.port, options.ipv6)
    {
        for (int i = 0; i < options.controllers + options.tcpControllers; ++i) {
            const bool tcp = i >= options.controllers;
            const Loopback address(tcp ? options.tcpPort : 0, options.ipv6);
            const int fd = ::socket(address.Family(), (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
            const int on = 1;
            if (tcp)
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            if (fd < 0
                || (tcp ? ::connect(fd, address.Address(), address.Length())
                        : ::bind(fd, address.Address(), address.Length()))
                    != 0) {
                std::perror(tcp ? "connect" : "bind");
                std::exit(1);
            }
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            sockets_.push_back({fd, tcp});
            received_.emplace_back();
        }
    }

    void Send(std::size_t controller, const std::string& command)
    {
        const Socket& socket = sockets_[controller];
        if (socket.tcp)
            ::send(socket.fd, command.data(), command.size(), MSG_NOSIGNAL);
        else
            ::sendto(socket.fd, command.data(), command.size(), 0, to_.Address(), to_.Length());
    }

    Outcome Ask(int asker, int number, int timeoutMs)
    {
        const std::string command = "Q" + std::to_string(number) + "\r";
        const std::string answer = "!" + command;
        for (std::string& bytes : received_)
            bytes.clear();
        std::vector<int> datagrams(sockets_.size(), 0);

        const long long sent = NowNs();
        Send(std::size_t(asker), command);
        const long long deadline = sent + timeoutMs * 1'000'000LL;

        std::vector<pollfd> watch;
        for (const Socket& socket : sockets_)
            watch.push_back({socket.fd, POLLIN, 0});
        char buffer[65536];
        for (long long now = NowNs(); now < deadline; now = NowNs()) {
            const int waitMs = int((deadline - now + 999'999) / 1'000'000);
            if (::poll(watch.data(), watch.size(), waitMs) <= 0)
                continue;
            for (std::size_t i = 0; i < sockets_.size(); ++i) {
                for (ssize_t length; (length = ::recv(sockets_[i].fd, buffer, sizeof buffer, 0)) > 0;) {
                    received_[i].append(buffer, std::size_t(length));
                    ++datagrams[i];
                    if (received_[i].find(answer) != std::string::npos)
                        return {true, int(i) == asker, datagrams[i], NowNs() - sent};
                }
            }
        }
        return {};
    }

    // Every controller with one request in flight until `requests` have
    // come back or timed out.
    void RunConcurrent(const Options& options)
    {
        const std::size_t count = sockets_.size();
        std::vector<int> number(count, 0);
        std::vector<long long> sentAt(count, 0);
        std::vector<std::string> expected(count);
        const auto ask = [&](std::size_t c) {
            const std::string command = "Q" + std::to_string(c) + "_" + std::to_string(number[c]++) + "\r";
            expected[c] = "!" + command + "\r";
            sentAt[c] = NowNs();
            Send(c, command);
        };
        int done = 0;
        int lost = 0;
        int toAsker = 0;
        const long long start = NowNs();
        for (std::size_t c = 0; c < count; ++c)
            ask(c);
        std::vector<pollfd> watch;
        for (const Socket& socket : sockets_)
            watch.push_back({socket.fd, POLLIN, 0});
        char buffer[65536];
        while (done < options.requests) {
            ::poll(watch.data(), watch.size(), 10);
            const long long now = NowNs();
            for (std::size_t c = 0; c < count && done < options.requests; ++c) {
                std::string& stream = received_[c];
                for (ssize_t length; (length = ::recv(sockets_[c].fd, buffer, sizeof buffer, 0)) > 0;)
                    stream.append(buffer, std::size_t(length));
                // A datagram is an answer whole; on a connection answers
                // follow each other in the stream.
                if (const std::size_t at = stream.find(expected[c]); at != std::string::npos) {
                    stream.erase(0, at + expected[c].size());
                    ++toAsker;
                    ++done;
                    ask(c);
                } else if (now - sentAt[c] > options.timeoutMs * 1'000'000LL) {
                    stream.clear();
                    ++lost;
                    ++done;
                    ask(c);
                }
            }
        }
        const double seconds = double(NowNs() - start) / 1e9;
        std::printf("{\"requests\": %d, \"controllers\": %zu, \"lost\": %d, \"to_asker\": %d, \"seconds\": %.3f, "
                    "\"requests_per_second\": %.1f}\n",
                    options.requests, count, lost, toAsker, seconds, double(toAsker) / seconds);
    }

private:
    struct Socket {
        int fd;
        bool tcp;
    };
    Loopback to_;
    std::vector<Socket> sockets_;
    std::vector<std::string> received_;
};

// Sleeps until `ns` on the monotonic clock.
void SleepUntil(long long ns)
{
    const timespec at {time_t(ns / 1'000'000'000LL), long(ns % 1'000'000'000LL)};
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != 0) {}
}

long long Percentile(const std::vector<long long>& sorted, double share)
{
    if (sorted.empty())
        return 0;
    const std::size_t index = std::min(sorted.size() - 1, std::size_t(share * double(sorted.size())));
    return sorted[index];
}

}  // namespace

int main(int argc, char** argv)
{
    const Options options = Parse(argc, argv);
    Controllers controllers(options);
    const int askers = options.controllers + options.tcpControllers;
    if (options.concurrent) {
        controllers.RunConcurrent(options);
        return 0;
    }
    for (int i = 0; i < options.warmUp; ++i)
        controllers.Ask(i % askers, 1'000'000 + i, options.timeoutMs);

    std::vector<long long> latencies;
    int lost = 0;
    int split = 0;
    int toAsker = 0;
    const long long start = NowNs();
    for (int i = 0; i < options.requests; ++i) {
        if (options.pacePerSecond > 0)
            SleepUntil(start + i * 1'000'000'000LL / options.pacePerSecond);
        const Outcome outcome = controllers.Ask(i % askers, i, options.timeoutMs);
        if (!outcome.arrived) {
            ++lost;
            continue;
        }
        latencies.push_back(outcome.latencyNs);
        split += outcome.datagrams > 1;
        toAsker += outcome.toAsker;
    }
    const double seconds = double(NowNs() - start) / 1e9;
    std::sort(latencies.begin(), latencies.end());

    std::printf("{\"requests\": %d, \"controllers\": %d, \"lost\": %d, \"split\": %d, \"to_asker\": %d, "
                "\"seconds\": %.3f, \"requests_per_second\": %.1f, \"median_us\": %.1f, \"p99_us\": %.1f, "
                "\"max_us\": %.1f, \"latencies_us\": [",
                options.requests, askers, lost, split, toAsker, seconds, double(options.requests) / seconds,
                double(Percentile(latencies, 0.5)) / 1e3, double(Percentile(latencies, 0.99)) / 1e3,
                latencies.empty() ? 0.0 : double(latencies.back()) / 1e3);
    for (std::size_t i = 0; i < latencies.size(); ++i)
        std::printf("%s%.1f", i ? ", " : "", double(latencies[i]) / 1e3);
    std::printf("]}\n");
    return 0;
}

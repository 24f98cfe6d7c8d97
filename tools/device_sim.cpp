// A serial device on a pseudo-terminal, for trying Quillon without hardware.
//
// Prints the path of the terminal to open as its first line, once the line is
// in raw mode, then one line "rx <hex>" for every chunk that reaches the
// device. Each command (bytes up to a carriage return) is answered with "!",
// the command without its carriage return (or the --reply text) and a
// carriage return. With --lines, a command ends at a line feed and is
// answered with the command and CR LF, as an SCPI instrument does. With
// --modbus, requests are Modbus RTU frames of eight bytes (read holding
// registers and the like): a read is answered with that many registers of
// zeros, anything else echoed, each with its CRC; the benchmark's Modbus
// unit, paced like the line.

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <string_view>

namespace {

enum class Pacing { Once, Bytes, Paced };

struct Options {
    Pacing pacing = Pacing::Once;
    long byteDelayNs = 1'041'667;  // one 10-bit character at 9600 baud
    std::optional<std::string> reply;
    bool lines = false;
    bool modbus = false;
    bool silent = false;
    std::string unsolicited;
    int everyMs = 0;
    long times = -1;  // how often the unsolicited bytes are sent; -1: without end
    bool atOnce = false;  // the unsolicited bytes start before any command
    int maxDelayMs = 0;  // each answer waits a random time up to this
};

// Every report line is flushed as it is written, so nothing is lost by
// ending at once; waiting for a loop pass could hang on a full terminal.
void Stop(int)
{
    ::_exit(0);
}

[[noreturn]] void Usage(const char* program)
{
    std::fprintf(stderr,
                 "usage: %s [--mode once|bytes|paced] [--byte-delay-us N] [--reply TEXT]\n"
                 "          [--silent] [--unsolicited TEXT --every MS [--times N]]\n"
                 "  --mode once     write each answer in one write (default)\n"
                 "  --mode bytes    write each answer one byte per write, at full speed\n"
                 "  --mode paced    one byte per write, spaced like a 9600-baud line\n"
                 "  --reply TEXT    answer every command with TEXT instead of echoing it\n"
                 "  --lines         commands end at LF; answers are the command and CR LF\n"
                 "  --modbus        eight-byte Modbus RTU requests; reads answered with zeros\n"
                 "  --silent        answer nothing; only report what arrives\n"
                 "  --unsolicited   bytes to send every MS milliseconds on their own, from\n"
                 "                  the first command on; \\r, \\n, \\\\ and \\xNN are\n"
                 "                  understood in TEXT\n"
                 "  --times N       send the unsolicited bytes N times only\n"
                 "  --at-once       start the unsolicited bytes at once, not at the first command\n"
                 "  --delay-ms MAX  wait a random 0 to MAX ms before each answer\n",
                 program);
    std::exit(2);
}

std::string Unescape(std::string_view text)
{
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            bytes += text[i];
            continue;
        }
        const char kind = text[++i];
        if (kind == 'r') {
            bytes += '\r';
        } else if (kind == 'n') {
            bytes += '\n';
        } else if (kind == 'x' && i + 2 < text.size()) {
            bytes += char(std::strtol(std::string(text.substr(i + 1, 2)).c_str(), nullptr, 16));
            i += 2;
        } else {
            bytes += kind;
        }
    }
    return bytes;
}

Options Parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const auto value = [&]() -> std::string_view {
            if (i + 1 >= argc)
                Usage(argv[0]);
            return argv[++i];
        };
        if (arg == "--mode") {
            const std::string_view mode = value();
            if (mode == "once")
                options.pacing = Pacing::Once;
            else if (mode == "bytes")
                options.pacing = Pacing::Bytes;
            else if (mode == "paced")
                options.pacing = Pacing::Paced;
            else
                Usage(argv[0]);
        } else if (arg == "--byte-delay-us") {
            options.byteDelayNs = std::atol(std::string(value()).c_str()) * 1000L;
        } else if (arg == "--modbus") {
            options.modbus = true;
        } else if (arg == "--lines") {
            options.lines = true;
        } else if (arg == "--reply") {
            options.reply = Unescape(value());
        } else if (arg == "--silent") {
            options.silent = true;
        } else if (arg == "--unsolicited") {
            options.unsolicited = Unescape(value());
        } else if (arg == "--every") {
            options.everyMs = std::atoi(std::string(value()).c_str());
        } else if (arg == "--delay-ms") {
            options.maxDelayMs = std::atoi(std::string(value()).c_str());
        } else if (arg == "--at-once") {
            options.atOnce = true;
        } else if (arg == "--times") {
            options.times = std::atol(std::string(value()).c_str());
        } else {
            Usage(argv[0]);
        }
    }
    if (!options.unsolicited.empty() && options.everyMs <= 0)
        Usage(argv[0]);
    return options;
}

void Die(const char* what)
{
    std::fprintf(stderr, "device-sim: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

void WriteAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            Die("write");
        }
        data += written;
        size -= std::size_t(written);
    }
}

void Send(int master, const std::string& bytes, const Options& options)
{
    if (options.pacing == Pacing::Once) {
        WriteAll(master, bytes.data(), bytes.size());
        return;
    }
    const timespec gap {0, options.byteDelayNs};
    for (const char byte : bytes) {
        WriteAll(master, &byte, 1);
        if (options.pacing == Pacing::Paced)
            ::nanosleep(&gap, nullptr);
    }
}

std::string WithCrc(std::string frame)
{
    unsigned crc = 0xFFFF;
    for (const char byte : frame) {
        crc ^= static_cast<unsigned char>(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    frame += static_cast<char>(crc & 0xFF);
    frame += static_cast<char>(crc >> 8);
    return frame;
}

// A read of holding or input registers gets that many zeros; any other
// eight-byte request is echoed, as writes of one coil or register are.
std::string ModbusAnswer(const std::string& request)
{
    const int function = static_cast<unsigned char>(request[1]);
    if (function != 3 && function != 4)
        return request;
    const int count = (static_cast<unsigned char>(request[4]) << 8) | static_cast<unsigned char>(request[5]);
    std::string answer = request.substr(0, 2);
    answer += static_cast<char>(2 * count);
    answer.append(std::size_t(2 * count), '\0');
    return WithCrc(answer);
}

void ReportReceived(const char* data, ssize_t size)
{
    std::string line = "rx ";
    static constexpr char kHex[] = "0123456789abcdef";
    for (ssize_t i = 0; i < size; ++i) {
        line += kHex[(unsigned char)data[i] >> 4];
        line += kHex[(unsigned char)data[i] & 15];
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

// Opens the pty and keeps its slave open too, so the line stays up while the
// program under test closes and reopens it.
int OpenTerminal(int& slave)
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
        Die("posix_openpt");
    const char* path = ::ptsname(master);
    if (path == nullptr)
        Die("ptsname");
    slave = ::open(path, O_RDWR | O_NOCTTY);
    if (slave < 0)
        Die("open slave");
    termios raw {};
    if (::tcgetattr(slave, &raw) != 0)
        Die("tcgetattr");
    ::cfmakeraw(&raw);
    if (::tcsetattr(slave, TCSAFLUSH, &raw) != 0)
        Die("tcsetattr");
    std::printf("%s\n", path);
    std::fflush(stdout);
    return master;
}

}  // namespace

int main(int argc, char** argv)
{
    const Options options = Parse(argc, argv);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    struct sigaction stop {};
    stop.sa_handler = Stop;
    ::sigaction(SIGTERM, &stop, nullptr);
    ::sigaction(SIGINT, &stop, nullptr);

    int slave = -1;
    const int master = OpenTerminal(slave);

    std::string pending;
    bool commanded = options.atOnce;
    std::mt19937 random(std::random_device {}());
    char buffer[4096];
    long unsolicitedLeft = options.times;
    timespec lastUnsolicited {};
    ::clock_gettime(CLOCK_MONOTONIC, &lastUnsolicited);
    for (;;) {
        pollfd watch {master, POLLIN, 0};
        const int timeoutMs = options.everyMs > 0 && unsolicitedLeft != 0 ? options.everyMs : -1;
        const int ready = ::poll(&watch, 1, timeoutMs);
        if (ready < 0 && errno != EINTR)
            Die("poll");
        if (commanded && !options.unsolicited.empty() && unsolicitedLeft != 0) {
            timespec now {};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            const long elapsedMs =
                (now.tv_sec - lastUnsolicited.tv_sec) * 1000 + (now.tv_nsec - lastUnsolicited.tv_nsec) / 1'000'000;
            if (elapsedMs >= options.everyMs) {
                Send(master, options.unsolicited, options);
                lastUnsolicited = now;
                if (unsolicitedLeft > 0)
                    --unsolicitedLeft;
            }
        }
        if (ready <= 0 || !(watch.revents & POLLIN))
            continue;
        const ssize_t received = ::read(master, buffer, sizeof buffer);
        if (received <= 0)
            continue;
        ReportReceived(buffer, received);
        commanded = true;
        if (options.silent)
            continue;
        pending.append(buffer, std::size_t(received));
        if (options.modbus) {
            for (; pending.size() >= 8; pending.erase(0, 8))
                Send(master, ModbusAnswer(pending.substr(0, 8)), options);
            continue;
        }
        const char commandEnd = options.lines ? '\n' : '\r';
        for (std::size_t cr; (cr = pending.find(commandEnd)) != std::string::npos;) {
            const std::string body = options.reply ? *options.reply : pending.substr(0, cr);
            pending.erase(0, cr + 1);
            if (options.maxDelayMs > 0) {
                const long delayUs = std::uniform_int_distribution<long>(0, options.maxDelayMs * 1000L)(random);
                const timespec delay {delayUs / 1'000'000, (delayUs % 1'000'000) * 1000};
                ::nanosleep(&delay, nullptr);
            }
            Send(master, options.lines ? body + "\r\n" : "!" + body + "\r", options);
        }
    }
}

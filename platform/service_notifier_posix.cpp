/*
 * Finds the manager's socket in the environment, connects one datagram socket to it and sends each
 * message over that as a datagram of its own. Connecting once means that Send needs no address and
 * shows early whether anybody listens. The descriptor and the interval are set at construction and
 * stay as they are until the destructor closes the socket.
 */
#include "platform/service_notifier.h"

#include <QByteArray>
#include <QString>

#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace quillon {

namespace {

// Where NOTIFY_SOCKET points: a path, or with a leading "@" a name in the
// abstract namespace.
bool AddressOf(const QByteArray& name, sockaddr_un& address, socklen_t& length)
{
    // A name that fills sun_path to its last byte passes: the length handed on with the address
    // ends it, so no terminating zero is needed.
    if (name.isEmpty() || (name[0] != '/' && name[0] != '@') || qsizetype(sizeof(address.sun_path)) < name.size())
        return false;
    address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
    if (name[0] == '@')
        address.sun_path[0] = '\0';
    // Counts the name's own bytes and no padding, because in the abstract namespace trailing zeros
    // would belong to the name: "@ab" gives the offset of sun_path plus 3.
    length = socklen_t(offsetof(sockaddr_un, sun_path) + std::size_t(name.size()));
    return true;
}

std::chrono::microseconds WatchdogIntervalFromEnvironment()
{
    const QByteArray pid = qgetenv("WATCHDOG_PID");
    // The environment is inherited, so a WATCHDOG_PID that names another process means this one is
    // not watched.
    if (!pid.isEmpty() && pid.toLongLong() != qint64(::getpid()))
        return {};
    bool number = false;
    const qint64 usec = qEnvironmentVariable("WATCHDOG_USEC").toLongLong(&number);
    return number && usec > 0 ? std::chrono::microseconds(usec / 2) : std::chrono::microseconds {};
}

}  // namespace

std::unique_ptr<ServiceNotifier> ServiceNotifier::FromEnvironment()
{
    sockaddr_un address;
    socklen_t length = 0;
    if (!AddressOf(qgetenv("NOTIFY_SOCKET"), address, length))
        return nullptr;
    const int socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket < 0)
        return nullptr;
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        ::close(socket);
        return nullptr;
    }
    return std::unique_ptr<ServiceNotifier>(new ServiceNotifier(socket, WatchdogIntervalFromEnvironment()));
}

ServiceNotifier::ServiceNotifier(int socket, std::chrono::microseconds watchdogInterval)
    : socket_(socket), watchdogInterval_(watchdogInterval)
{
}

ServiceNotifier::~ServiceNotifier()
{
    ::close(socket_);
}

void ServiceNotifier::Send(QByteArrayView message) const
{
    (void)::send(socket_, message.data(), std::size_t(message.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
}

}  // namespace quillon

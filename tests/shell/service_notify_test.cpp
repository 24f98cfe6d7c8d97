// The built program started as systemd starts a Type=notify service: a
// datagram socket of the test's own stands in for the service manager.
#include "tests/support/device_simulator.h"
#include "tests/support/headless_test.h"
#include "tests/support/udp_client.h"
#include "tests/support/wait.h"

#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <vector>

namespace quillon::test {
namespace {

// The service manager's end: what the program told it, in order, each with
// the time the kernel took it in. systemd hands out a path or, with a
// leading "@", a name in the abstract namespace.
class NotifySocket {
public:
    enum class Kind { Path, Abstract };

    explicit NotifySocket(Kind kind = Kind::Path)
    {
        socket_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        const int on = 1;
        EXPECT_EQ(::setsockopt(socket_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on), 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        if (kind == Kind::Abstract)
            name_ = QStringLiteral("@quillon-test-notify-%1-%2").arg(::getpid()).arg(quintptr(this));
        else
            name_ = folder_.filePath(QStringLiteral("notify"));
        const QByteArray name = QFile::encodeName(name_);
        std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
        if (kind == Kind::Abstract)
            address.sun_path[0] = '\0';
        const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + std::size_t(name.size()));
        EXPECT_EQ(::bind(socket_, reinterpret_cast<const sockaddr*>(&address), length), 0);
    }
    ~NotifySocket() { ::close(socket_); }

    // What NOTIFY_SOCKET names.
    QString Path() const { return name_; }
    const QList<QByteArray>& Messages()
    {
        char buffer[4096];
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
        for (;;) {
            iovec part {buffer, sizeof buffer};
            msghdr message {};
            message.msg_iov = &part;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            const ssize_t got = ::recvmsg(socket_, &message, 0);
            if (got <= 0)
                break;
            qint64 ns = 0;
            for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                    timespec at {};
                    std::memcpy(&at, CMSG_DATA(c), sizeof at);
                    ns = qint64(at.tv_sec) * 1'000'000'000 + at.tv_nsec;
                }
            }
            messages_.append(QByteArray(buffer, got));
            receivedNs_.push_back(ns);
        }
        return messages_;
    }
    // When each of the messages equal to `message` arrived, in nanoseconds.
    std::vector<qint64> TimesOf(const QByteArray& message)
    {
        std::vector<qint64> times;
        const QList<QByteArray>& all = Messages();
        for (qsizetype i = 0; i < all.size(); ++i) {
            if (all[i] == message)
                times.push_back(receivedNs_[std::size_t(i)]);
        }
        return times;
    }
    qsizetype Count(const QByteArray& message) { return Messages().count(message); }
    bool WaitForMessage(const QByteArray& message, int deadlineMs = 5000)
    {
        return WaitFor([&] { return Messages().contains(message); }, deadlineMs);
    }
    QByteArray Told() { return Messages().join(" | "); }

private:
    QTemporaryDir folder_;
    QString name_;
    int socket_ = -1;
    QList<QByteArray> messages_;
    std::vector<qint64> receivedNs_;
};

class ServiceNotify : public HeadlessProgramTest {
protected:
    QProcessEnvironment Environment(const QStringList& more = {})
    {
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("NOTIFY_SOCKET"), manager.Path());
        for (const QString& pair : more)
            environment.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
        return environment;
    }
    QStringList Arguments() const { return HeadlessProgramTest::Arguments(link); }

    NotifySocket manager;
    QTemporaryDir byId;
    const QString link = byId.filePath(QStringLiteral("usb-Quillon_Test_Adapter_0002-if00-port0"));
};

// Ready once the port is bound, with the device still absent; the status
// line follows the device as it comes, answers and goes.
TEST_F(ServiceNotify, ReadyOnceBoundAndTheStatusFollowsTheLine)
{
    HeadlessQuillon program(Arguments(), Environment());
    ASSERT_TRUE(manager.WaitForMessage("READY=1")) << manager.Told().toStdString();
    EXPECT_TRUE(program.WaitForLine(QStringLiteral("listening on")));
    ASSERT_TRUE(manager.WaitForMessage("STATUS=waiting for " + link.toUtf8()
                                       + ": No such file or directory; 0 answers, 0 failures"))
        << manager.Told().toStdString();

    auto device = std::make_unique<DeviceSimulator>();
    ASSERT_TRUE(QFile::link(device->Path(), link));
    ASSERT_TRUE(program.WaitForLine(QStringLiteral("opened ")));
    controller.Send("ON\r", port);
    ASSERT_EQ(controller.Next(), QByteArray("!ON\r\r"));
    EXPECT_TRUE(manager.WaitForMessage("STATUS=open " + link.toUtf8() + " 9600 8N1; 1 answer, 0 failures"))
        << manager.Told().toStdString();

    device->Unplug();
    QFile::remove(link);
    EXPECT_TRUE(WaitFor([&] {
        return std::ranges::any_of(manager.Messages(), [&](const QByteArray& message) {
            return message.startsWith("STATUS=lost " + link.toUtf8() + ": ")
                && message.endsWith("; 1 answer, 1 failure");
        });
    })) << manager.Told().toStdString();
    EXPECT_EQ(manager.Count("READY=1"), 1);
}

// WATCHDOG_USEC asks for a ping every half of it: a ping only at the whole
// interval gets a healthy service killed at the first scheduling delay.
// Each window of one interval, counted by when the kernel took the pings
// in, holds at least two of them.
TEST_F(ServiceNotify, WatchdogIsPingedTwiceInEveryIntervalOnlyWhenItIsOurs)
{
    constexpr qint64 kIntervalUs = 1'000'000;
    constexpr int kWindows = 4;
    DeviceSimulator device;
    ASSERT_TRUE(QFile::link(device.Path(), link));
    {
        HeadlessQuillon program(Arguments(), Environment({QStringLiteral("WATCHDOG_USEC=%1").arg(kIntervalUs)}));
        ASSERT_TRUE(WaitFor(
            [&] {
                const std::vector<qint64> pings = manager.TimesOf("WATCHDOG=1");
                return !pings.empty() && pings.back() - pings.front() >= kWindows * kIntervalUs * 1000;
            },
            3 * kWindows * int(kIntervalUs / 1000)))
            << manager.Told().toStdString();
        const std::vector<qint64> pings = manager.TimesOf("WATCHDOG=1");
        for (int window = 0; window < kWindows; ++window) {
            const qint64 from = pings.front() + window * kIntervalUs * 1000;
            const auto inWindow =
                std::ranges::count_if(pings, [&](qint64 at) { return at >= from && at < from + kIntervalUs * 1000; });
            EXPECT_GE(inWindow, 2) << "window " << window << " of one WATCHDOG_USEC";
        }
    }
    NotifySocket other;
    QProcessEnvironment elsewhere =
        Environment({QStringLiteral("WATCHDOG_USEC=200000"), QStringLiteral("WATCHDOG_PID=1")});
    elsewhere.insert(QStringLiteral("NOTIFY_SOCKET"), other.Path());
    HeadlessQuillon program(Arguments(), elsewhere);
    ASSERT_TRUE(other.WaitForMessage("READY=1"));
    RunEventLoopFor(5 * 100);  // five of the intervals a ping would come at
    EXPECT_EQ(other.Count("WATCHDOG=1"), 0) << other.Told().toStdString();
}

TEST_F(ServiceNotify, AnAbstractSocketIsReachedToo)
{
    NotifySocket abstract(NotifySocket::Kind::Abstract);
    QProcessEnvironment environment = Environment({QStringLiteral("WATCHDOG_USEC=200000")});
    environment.insert(QStringLiteral("NOTIFY_SOCKET"), abstract.Path());
    HeadlessQuillon program(Arguments(), environment);
    EXPECT_TRUE(abstract.WaitForMessage("READY=1")) << abstract.Told().toStdString();
    EXPECT_TRUE(abstract.WaitForMessage("WATCHDOG=1")) << abstract.Told().toStdString();
    EXPECT_TRUE(WaitFor([&] {
        return std::ranges::any_of(abstract.Messages(),
                                   [](const QByteArray& m) { return m.startsWith("STATUS=waiting for "); });
    })) << abstract.Told().toStdString();
}

// A port that cannot be bound ends the start before anything is ready.
TEST_F(ServiceNotify, NotReadyWhenThePortCannotBeBound)
{
    QUdpSocket occupant;
    ASSERT_TRUE(occupant.bind(QHostAddress::AnyIPv4, port));
    HeadlessQuillon program(Arguments(), Environment());
    EXPECT_EQ(program.WaitForExit(), 1);
    EXPECT_EQ(manager.Count("READY=1"), 0) << manager.Told().toStdString();
}

}  // namespace
}  // namespace quillon::test

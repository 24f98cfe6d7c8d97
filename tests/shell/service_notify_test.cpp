// The built program started as systemd starts a Type=notify service: a
// datagram socket of the test's own stands in for the service manager.
#include "tests/support/device_simulator.h"
#include "tests/support/headless_quillon.h"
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

#include <cstring>

namespace quillon::test {
namespace {

// The service manager's end: what the program told it, in order.
class NotifySocket {
public:
    NotifySocket()
    {
        socket_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(Path());
        std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
        EXPECT_EQ(::bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    }
    ~NotifySocket() { ::close(socket_); }

    QString Path() const { return folder_.filePath(QStringLiteral("notify")); }
    const QList<QByteArray>& Messages()
    {
        char buffer[4096];
        for (ssize_t got; (got = ::recv(socket_, buffer, sizeof(buffer), 0)) > 0;)
            messages_.append(QByteArray(buffer, got));
        return messages_;
    }
    qsizetype Count(const QByteArray& message) { return Messages().count(message); }
    bool WaitForMessage(const QByteArray& message, int deadlineMs = 5000)
    {
        return WaitFor([&] { return Messages().contains(message); }, deadlineMs);
    }
    QByteArray Told() { return Messages().join(" | "); }

private:
    QTemporaryDir folder_;
    int socket_ = -1;
    QList<QByteArray> messages_;
};

class ServiceNotify : public ::testing::Test {
protected:
    QProcessEnvironment Environment(const QStringList& more = {})
    {
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("NOTIFY_SOCKET"), manager.Path());
        for (const QString& pair : more)
            environment.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
        return environment;
    }
    QStringList Arguments() const
    {
        return {"--headless", "--port", link, "--udp-port", QString::number(port)};
    }

    NotifySocket manager;
    QTemporaryDir byId;
    const QString link = byId.filePath(QStringLiteral("usb-Quillon_Test_Adapter_0002-if00-port0"));
    const quint16 port = FreeUdpPort();
    UdpClient controller;
};

// Ready once the port is bound, with the device still absent; the status
// line follows the device as it comes, answers and goes.
TEST_F(ServiceNotify, ReadyOnceBoundAndTheStatusFollowsTheLine)
{
    HeadlessQuillon program(Arguments(), Environment());
    ASSERT_TRUE(manager.WaitForMessage("READY=1")) << manager.Told().toStdString();
    EXPECT_TRUE(program.WaitForLine(QStringLiteral("listening on")));
    ASSERT_TRUE(manager.WaitForMessage(
        "STATUS=waiting for " + link.toUtf8() + ": No such file or directory; 0 answers, 0 failures"))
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
            return message.startsWith("STATUS=lost " + link.toUtf8() + ": ") && message.endsWith("; 1 answer, 1 failure");
        });
    })) << manager.Told().toStdString();
    EXPECT_EQ(manager.Count("READY=1"), 1);
}

// WATCHDOG_USEC asks for a ping every half of it; WATCHDOG_PID naming
// another process means the watchdog is not this one's.
TEST_F(ServiceNotify, WatchdogIsPingedAtHalfItsTimeOnlyWhenItIsOurs)
{
    DeviceSimulator device;
    ASSERT_TRUE(QFile::link(device.Path(), link));
    {
        HeadlessQuillon program(Arguments(), Environment({QStringLiteral("WATCHDOG_USEC=200000")}));
        EXPECT_TRUE(WaitFor([&] { return manager.Count("WATCHDOG=1") >= 5; })) << manager.Told().toStdString();
    }
    NotifySocket other;
    QProcessEnvironment elsewhere = Environment({QStringLiteral("WATCHDOG_USEC=200000"), QStringLiteral("WATCHDOG_PID=1")});
    elsewhere.insert(QStringLiteral("NOTIFY_SOCKET"), other.Path());
    HeadlessQuillon program(Arguments(), elsewhere);
    ASSERT_TRUE(other.WaitForMessage("READY=1"));
    RunEventLoopFor(5 * 100);  // five of the intervals a ping would come at
    EXPECT_EQ(other.Count("WATCHDOG=1"), 0) << other.Told().toStdString();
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

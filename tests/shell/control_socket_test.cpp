// The running program's control socket, asked as an operator would with
// `Quillon --status`.
#include "tests/support/device_simulator.h"
#include "tests/support/headless_quillon.h"
#include "tests/support/udp_client.h"
#include "tests/support/wait.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace quillon::test {
namespace {

struct Asked {
    int exitCode;
    QString output;
    QStringList errors;
};

Asked AskStatus(const QStringList& arguments)
{
    HeadlessQuillon asking(QStringList {"--status"} + arguments);
    const int exitCode = asking.WaitForExit();
    return {exitCode, asking.Output(), asking.Lines()};
}

class ControlSocket : public ::testing::Test {
protected:
    QStringList Arguments() const
    {
        return {"--headless", "--port", device.Path(), "--udp-port", QString::number(port), "--control", socket};
    }

    QTemporaryDir folder;
    const QString socket = folder.filePath(QStringLiteral("control"));
    DeviceSimulator device;
    const quint16 port = FreeUdpPort();
    UdpClient controller;
};

TEST_F(ControlSocket, StatusTellsTheLineTheCountsAndTheControllersAsTextAndJson)
{
    HeadlessQuillon program(Arguments());
    ASSERT_TRUE(program.WaitForLine(QStringLiteral("opened "))) << program.Lines().join(u'\n').toStdString();
    for (const QByteArray command : {"A\r", "B\r", "C\r"}) {
        controller.Send(command, port);
        ASSERT_TRUE(controller.Next().has_value());
    }
    EXPECT_EQ(QFileInfo(socket).permissions() & ~(QFile::ReadUser | QFile::WriteUser),
              QFile::ReadOwner | QFile::WriteOwner) << "the socket is not 0600";

    const Asked text = AskStatus({socket});
    ASSERT_EQ(text.exitCode, 0) << text.errors.join(u'\n').toStdString();
    const QString controllerText = QStringLiteral("127.0.0.1:%1").arg(controller.Port());
    for (const QString& expected : {QStringLiteral("line: open %1 9600 8N1 since ").arg(device.Path()),
                                    QStringLiteral("udp: 0.0.0.0:%1, protocol bang").arg(port),
                                    QStringLiteral("datagrams in 3, commands written 3, answers sent 3, "),
                                    QStringLiteral("waiting commands: 0"),
                                    QStringLiteral("controller %1: 3 datagrams, last at ").arg(controllerText)}) {
        EXPECT_TRUE(text.output.contains(expected)) << expected.toStdString() << "\nin:\n" << text.output.toStdString();
    }

    const Asked json = AskStatus({socket, "--json"});
    ASSERT_EQ(json.exitCode, 0);
    const QJsonObject state = QJsonDocument::fromJson(json.output.toUtf8()).object();
    EXPECT_EQ(state["line"]["state"].toString(), QStringLiteral("open"));
    EXPECT_EQ(state["line"]["port"].toString(), device.Path());
    EXPECT_EQ(state["udp"]["port"].toInt(), port);
    EXPECT_EQ(state["counts"]["answers_sent"].toInt(), 3);
    ASSERT_EQ(state["controllers"].toArray().size(), 1) << json.output.toStdString();
    EXPECT_EQ(state["controllers"][0]["port"].toInt(), controller.Port());
    EXPECT_EQ(state["controllers"][0]["datagrams"].toInt(), 3);

    program.Terminate();
    EXPECT_EQ(program.WaitForExit(), 0);
    EXPECT_FALSE(QFileInfo::exists(socket)) << "the socket was left behind";
}

TEST_F(ControlSocket, FailuresAreCountedByTextWithTheLatest)
{
    HeadlessQuillon program({"--headless", "--port", folder.filePath(QStringLiteral("absent")), "--udp-port",
                             QString::number(port), "--control", socket});
    ASSERT_TRUE(program.WaitForLine(QStringLiteral("waiting for ")));
    controller.Send("A\r", port);
    controller.Send("B\r", port);
    ASSERT_TRUE(program.WaitForLine(QStringLiteral("failure: Port Not Open")));
    const Asked text = AskStatus({socket});
    EXPECT_TRUE(text.output.contains(QStringLiteral("failure 2 times: Port Not Open"))) << text.output.toStdString();
    EXPECT_TRUE(text.output.contains(QStringLiteral("last failure: "))) << text.output.toStdString();
    EXPECT_TRUE(text.output.contains(QStringLiteral("line: waiting "))) << text.output.toStdString();
}

// A socket left by a crash is replaced; nothing at a path is said in one
// line that names it, with exit status 1.
TEST_F(ControlSocket, AStaleSocketIsReplacedAndAMissingOneIsSaidPlainly)
{
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, QFile::encodeName(socket).constData(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ::close(stale);  // the file stays, as after a crash
    HeadlessQuillon program(Arguments());
    ASSERT_TRUE(program.WaitForLine(QStringLiteral("opened ")));
    EXPECT_EQ(AskStatus({socket}).exitCode, 0);

    const QString missing = folder.filePath(QStringLiteral("nobody"));
    const Asked nothing = AskStatus({missing});
    EXPECT_EQ(nothing.exitCode, 1);
    ASSERT_EQ(nothing.errors.size(), 1) << nothing.errors.join(u'\n').toStdString();
    EXPECT_TRUE(nothing.errors.front().contains(missing)) << nothing.errors.front().toStdString();
    EXPECT_TRUE(nothing.output.isEmpty());
}

// A second program given the same path leaves the first one's socket alone.
TEST_F(ControlSocket, ASocketInUseIsNotTakenOver)
{
    HeadlessQuillon first(Arguments());
    ASSERT_TRUE(first.WaitForLine(QStringLiteral("opened ")));
    HeadlessQuillon second({"--headless", "--port", folder.filePath(QStringLiteral("absent")), "--udp-port",
                            QString::number(FreeUdpPort()), "--control", socket});
    EXPECT_TRUE(second.WaitForLine(QStringLiteral("--control: another program already answers at %1").arg(socket)))
        << second.Lines().join(u'\n').toStdString();
    const Asked text = AskStatus({socket});
    EXPECT_TRUE(text.output.contains(QStringLiteral("line: open %1").arg(device.Path()))) << text.output.toStdString();
}

}  // namespace
}  // namespace quillon::test

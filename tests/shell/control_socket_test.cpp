// The running program's control socket, asked as an operator would with
// `Quillon --status`.
#include "tests/support/device_simulator.h"
#include "tests/support/headless_test.h"
#include "tests/support/udp_client.h"
#include "tests/support/wait.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <memory>

namespace quillon::test {
namespace {

// Each test runs the real program as a child process with a control socket in a temporary folder,
// drives it with UDP datagrams and simulated devices, then questions it through a second child
// started with --status. A test first waits for a line such as "opened " in the program's log, so
// that the state it asks about has been reached. The answers are compared as text and as JSON,
// down to exact counts and key names. The remaining tests cover the socket file itself: its
// permissions, its removal at exit, a stale one, a silent client and a path already in use.
struct Asked {
    int exitCode;
    QString output;
    QStringList errors;
};

// Blocks until the asking process has ended, so the result is one finished snapshot. The arguments
// follow --status: {socket, "--json"} runs as --status, the path, --json.
Asked AskStatus(const QStringList& arguments)
{
    HeadlessQuillon asking(QStringList {"--status"} + arguments);
    const int exitCode = asking.WaitForExit();
    return {exitCode, asking.Output(), asking.Lines()};
}

class ControlSocket : public HeadlessProgramTest {
protected:
    // The base class must be named here: this function hides the inherited Arguments, whatever its
    // parameters.
    QStringList Arguments() const { return HeadlessProgramTest::Arguments(device.Path(), {"--control", socket}); }

    // Declared before the socket path because members are initialised in this order and the path
    // is built from the folder. Destruction runs backwards, so the folder is removed last.
    QTemporaryDir folder;
    const QString socket = folder.filePath(QStringLiteral("control"));
    DeviceSimulator device;
};

TEST_F(ControlSocket, StatusTellsTheLineTheCountsAndTheControllersAsTextAndJson)
{
    HeadlessQuillon program(Arguments());
    ASSERT_TRUE(program.WaitForLine(QStringLiteral("opened "))) << program.Said();
    // Each answer is awaited before the next command goes out, so the three counts below are
    // settled at 3 and no command is waiting when the status is asked for.
    for (const QByteArray command : {"A\r", "B\r", "C\r"}) {
        controller.Send(command, port);
        ASSERT_TRUE(controller.Next().has_value());
    }
    // Qt reports the current user's rights beside the owner's. The user's read and write bits are
    // masked out, and any group, other or execute bit that remains fails the comparison.
    EXPECT_EQ(QFileInfo(socket).permissions() & ~(QFile::ReadUser | QFile::WriteUser),
              QFile::ReadOwner | QFile::WriteOwner)
        << "the socket is not 0600";

    const Asked text = AskStatus({socket});
    ASSERT_EQ(text.exitCode, 0) << text.errors.join(u'\n').toStdString();
    const QString controllerText = QStringLiteral("127.0.0.1:%1").arg(controller.Port());
    for (const QString& expected :
         {QStringLiteral("line: open %1 9600 8N1 since ").arg(device.Path()),
          QStringLiteral("udp: [::]:%1, protocol bang").arg(port),
          QStringLiteral("datagrams in 3, commands written 3, answers sent 3, "), QStringLiteral("waiting commands: 0"),
          QStringLiteral("controller %1: 3 datagrams, last at ").arg(controllerText)}) {
        EXPECT_TRUE(text.output.contains(expected)) << expected.toStdString() << "\nin:\n" << text.output.toStdString();
    }
    // The time it was last seen, not a count, and nothing wrong said of the
    // text on the program's standard error.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("controller %1: 3 datagrams, last at \\d{4}-\\d\\d-\\d\\dT\\d\\d:")
                                       .arg(QRegularExpression::escape(controllerText)))
                    .match(text.output)
                    .hasMatch())
        << text.output.toStdString();
    // Qt warns on standard error, under this name, when arg() finds no placeholder to fill.
    EXPECT_EQ(program.CountLines(QStringLiteral("QString::arg")), 0) << program.Said();

    const Asked json = AskStatus({socket, "--json"});
    ASSERT_EQ(json.exitCode, 0);
    // Text that does not parse gives an empty object, so the checks below fail on default values
    // instead of crashing.
    const QJsonObject state = QJsonDocument::fromJson(json.output.toUtf8()).object();
    EXPECT_EQ(state["line"]["state"].toString(), QStringLiteral("open"));
    EXPECT_EQ(state["line"]["port"].toString(), device.Path());
    EXPECT_EQ(state["udp"]["port"].toInt(), port);
    EXPECT_EQ(state["counts"]["answers_sent"].toInt(), 3);
    ASSERT_EQ(state["controllers"].toArray().size(), 1) << json.output.toStdString();
    EXPECT_EQ(state["controllers"][0]["port"].toInt(), controller.Port());
    EXPECT_EQ(state["controllers"][0]["datagrams"].toInt(), 3);

    // The exit is awaited before the file is looked for, since the socket may stay until the
    // shutdown is done.
    program.Terminate();
    EXPECT_EQ(program.WaitForExit(), 0);
    EXPECT_FALSE(QFileInfo::exists(socket)) << "the socket was left behind";
}

// Every count differs from every other, so that each label and each JSON
// key is seen to carry its own: 8 datagrams in, 5 commands written, 4
// answers sent, 2 with nowhere to go, 6 refused, 3 failures, 1 reopen.
TEST(ControlSocketCounts, EachCountIsToldUnderItsOwnLabelAndKey)
{
    QTemporaryDir folder;
    const QString socket = folder.filePath(QStringLiteral("control"));
    // The program is given this link rather than the device's own path, so a second simulator can
    // later appear under the same name and be reopened.
    const QString link = folder.filePath(QStringLiteral("usb-Quillon_Test_Adapter_0003-if00-port0"));
    const quint16 port = FreeUdpPort();
    UdpClient controller;
    UdpClient stranger(QHostAddress(QStringLiteral("127.0.0.2")));
    // Two answers before any controller has asked: nowhere to go, each a failure.
    auto chatty = std::make_unique<DeviceSimulator>(
        QStringList {"--unsolicited", "!U\r", "--every", "300", "--times", "2", "--at-once"});
    ASSERT_TRUE(QFile::link(chatty->Path(), link));
    HeadlessQuillon program({"--headless", "--port", link, "--udp-port", QString::number(port), "--control", socket,
                             "--allow", "127.0.0.1"});
    // Both unsolicited answers must be counted before the controller sends anything, or they could
    // have somewhere to go. The comma in the text keeps 2 from matching 20.
    ASSERT_TRUE(WaitFor([&] { return AskStatus({socket}).output.contains(QStringLiteral("nowhere to go 2,")); }))
        << program.Said();
    // These come from an address outside --allow and count as refused only: datagrams in ends at
    // 8, not 14.
    for (int i = 0; i < 6; ++i)
        stranger.Send("NOT YOU\r", port);
    ASSERT_TRUE(WaitFor([&] { return AskStatus({socket}).output.contains(QStringLiteral("refused 6,")); }));
    // Four commands, each answered, as "!A\r\r" for "A\r". The three partials that follow have no
    // CR, so they count as datagrams but are not written. With the later "E\r" that makes 4 + 3 +
    // 1 = 8 in and 4 + 1 = 5 written.
    for (const QByteArray command : {"A\r", "B\r", "C\r", "D\r"}) {
        controller.Send(command, port);
        ASSERT_EQ(controller.Next(), "!" + command + "\r");
    }
    for (const QByteArray partial : {"NO END", "NOR HERE", "NOR THERE"})
        controller.Send(partial, port);

    // The old link has to go before the new one is made, as QFile::link does not replace an
    // existing name. Waiting for "lost " keeps the loss and the reopening two separate events.
    chatty->Unplug();
    QFile::remove(link);
    ASSERT_TRUE(program.WaitForLine(QStringLiteral("lost ")));
    // This device reads but never answers, which holds answers sent at 4 while commands written
    // rises to 5.
    DeviceSimulator silent({"--silent"});
    ASSERT_TRUE(QFile::link(silent.Path(), link));
    ASSERT_TRUE(program.WaitForLine(QStringLiteral("reopened ")));
    controller.Send("E\r", port);
    // Two bytes, "E\r", show that the fifth command reached the new device.
    ASSERT_TRUE(silent.WaitForReceived(2));

    const QString counts = QStringLiteral("datagrams in 8, commands written 5, answers sent 4, nowhere to go 2, "
                                          "refused 6, failures 3, reopens 1\n");
    Asked text;
    // Asked repeatedly, because a count may follow the event it counts; the last reply is kept for
    // the failure message.
    EXPECT_TRUE(WaitFor([&] {
        text = AskStatus({socket});
        return text.output.contains(counts);
    })) << text.output.toStdString();

    const QJsonObject state = QJsonDocument::fromJson(AskStatus({socket, "--json"}).output.toUtf8()).object();
    // Whole objects are compared, so a key added, dropped or renamed fails here, and the counts
    // nothing touched must be present as 0.
    EXPECT_EQ(state["counts"].toObject(),
              (QJsonObject {{"datagrams_in", 8},
                            {"tcp_commands_in", 0},
                            {"broker_requests_in", 0},
                            {"commands_written", 5},
                            {"answers_sent", 4},
                            {"nowhere_to_go", 2},
                            {"refused", 6},
                            {"failures", 3},
                            {"reopens", 1},
                            {"overruns", 0},
                            {"parity_errors", 0},
                            {"framing_errors", 0},
                            {"breaks", 0}}));
    // QJsonObject gives its keys sorted, so the expected lists are alphabetical.
    EXPECT_EQ(QStringList(state.keys()),
              (QStringList {"controllers", "counts", "failures", "last_failure", "line", "protocol", "udp",
                            "waiting_commands"}));
    EXPECT_EQ(QStringList(state["line"].toObject().keys()),
              (QStringList {"baud", "frame", "port", "reason", "since", "state"}));
    EXPECT_EQ(state["line"]["state"].toString(), QStringLiteral("open"));
    EXPECT_EQ(state["line"]["port"].toString(), link);
    EXPECT_EQ(state["line"]["baud"].toInt(), 9600);
    EXPECT_EQ(state["line"]["frame"].toString(), QStringLiteral("8N1"));
    EXPECT_EQ(state["udp"].toObject(), (QJsonObject {{"address", "::"}, {"port", port}}));
    EXPECT_EQ(state["protocol"].toString(), QStringLiteral("bang"));
    EXPECT_EQ(state["waiting_commands"].toInt(), 0);
    const QJsonArray failures = state["failures"].toArray();
    // The counts for each text must add up to the total of 3: two for the answers with nowhere to
    // go, which leaves one failure with another text.
    qint64 counted = 0;
    for (const QJsonValue failure : failures) {
        EXPECT_EQ(QStringList(failure.toObject().keys()), (QStringList {"count", "text"}));
        counted += failure["count"].toInteger();
    }
    EXPECT_EQ(counted, 3);
    EXPECT_TRUE(failures.contains(QJsonObject {{"text", "Null Remote Address"}, {"count", 2}}))
        << QJsonDocument(failures).toJson().toStdString();
    EXPECT_EQ(QStringList(state["last_failure"].toObject().keys()), (QStringList {"at", "text"}));
    EXPECT_FALSE(state["last_failure"]["text"].toString().isEmpty());
    EXPECT_FALSE(state["last_failure"]["at"].toString().isEmpty());
    const QJsonArray controllers = state["controllers"].toArray();
    ASSERT_EQ(controllers.size(), 1) << "a refused stranger was counted as a controller";
    EXPECT_EQ(QStringList(controllers[0].toObject().keys()),
              (QStringList {"address", "datagrams", "last_seen", "port"}));
    EXPECT_EQ(controllers[0]["address"].toString(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(controllers[0]["port"].toInt(), controller.Port());
    // All 8 datagrams belong to this controller, the partials included, and its count carries on
    // across the reopening.
    EXPECT_EQ(controllers[0]["datagrams"].toInt(), 8);
}

TEST_F(ControlSocket, FailuresAreCountedByTextWithTheLatest)
{
    // Nothing exists at this path, so the line stays waiting and both commands fail with the same
    // text, told as one entry counted twice.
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
    // bind() creates the file and nothing ever listens on it, so a connection to it is refused.
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // Zeroed first, so that copying at most one byte less than the array leaves the path
    // terminated.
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
    // Stops the test here if there is no line, since front() needs one.
    ASSERT_EQ(nothing.errors.size(), 1) << nothing.errors.join(u'\n').toStdString();
    EXPECT_TRUE(nothing.errors.front().contains(missing)) << nothing.errors.front().toStdString();
    EXPECT_TRUE(nothing.output.isEmpty());
}

// A client that connects and never asks is let go after the deadline; the
// socket goes on answering others.
TEST_F(ControlSocket, AClientThatSaysNothingIsLetGo)
{
    HeadlessQuillon program(Arguments());
    ASSERT_TRUE(program.WaitForLine(QStringLiteral("opened ")));
    QLocalSocket silent;
    silent.connectToServer(socket);
    ASSERT_TRUE(silent.waitForConnected(5000));
    // The state changes only as the wait lets Qt handle the disconnection. The 10 s are an upper
    // bound, not the program's own deadline.
    EXPECT_TRUE(WaitFor([&] { return silent.state() == QLocalSocket::UnconnectedState; }, 10000));
    EXPECT_EQ(AskStatus({socket}).exitCode, 0);
}

// A second program given the same path leaves the first one's socket alone.
TEST_F(ControlSocket, ASocketInUseIsNotTakenOver)
{
    HeadlessQuillon first(Arguments());
    ASSERT_TRUE(first.WaitForLine(QStringLiteral("opened ")));
    // It has a UDP port of its own and an absent device, so the control path is all the two
    // programs share.
    HeadlessQuillon second({"--headless", "--port", folder.filePath(QStringLiteral("absent")), "--udp-port",
                            QString::number(FreeUdpPort()), "--control", socket});
    EXPECT_TRUE(second.WaitForLine(QStringLiteral("--control: another program already answers at %1").arg(socket)))
        << second.Said();
    // Only the first program has this device open; the second would report a waiting line, so the
    // reply shows who answers.
    const Asked text = AskStatus({socket});
    EXPECT_TRUE(text.output.contains(QStringLiteral("line: open %1").arg(device.Path()))) << text.output.toStdString();
}

}  // namespace
}  // namespace quillon::test

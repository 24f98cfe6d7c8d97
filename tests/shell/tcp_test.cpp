// The built program taking controllers over TCP, as users run it: Python's
// socket and ssl modules, socat and openssl s_client as the controllers, a
// controller that listens for --connect, and peers that misbehave.
#include "tests/support/device_simulator.h"
#include "tests/support/headless_test.h"
#include "tests/support/test_certificates.h"
#include "tests/support/wait.h"

#include <QDir>
#include <QNetworkDatagram>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillon::test {
namespace {

struct ClientRun {
    int exitCode = -1;
    QByteArray received;
    QString errors;
};

// A connection of the test's own, waited on with deadlines.
class Connection {
public:
    explicit Connection(quint16 port)
    {
        socket_.connectToHost(QHostAddress::LocalHost, port);
        EXPECT_TRUE(socket_.waitForConnected(5000)) << socket_.errorString().toStdString();
    }
    void Send(const QByteArray& bytes)
    {
        socket_.write(bytes);
        socket_.flush();
    }
    // What has come once at least `bytes` have.
    QByteArray Receive(qsizetype bytes)
    {
        WaitFor([&] { return socket_.bytesAvailable() >= bytes || socket_.state() != QAbstractSocket::ConnectedState; },
                5000);
        return socket_.readAll();
    }
    bool WaitForClosed(int deadlineMs = 5000)
    {
        return WaitFor([&] { return socket_.state() == QAbstractSocket::UnconnectedState; }, deadlineMs);
    }

private:
    QTcpSocket socket_;
};

class TcpControllers : public HeadlessProgramTest {
protected:
    std::unique_ptr<HeadlessQuillon> Start(const DeviceSimulator& device, const QStringList& more = {})
    {
        auto program = std::make_unique<HeadlessQuillon>(
            Arguments(device.Path(), QStringList {"--tcp-port", QString::number(tcpPort)} + more));
        EXPECT_TRUE(program->WaitForLine(QStringLiteral("opened "))) << program->Said();
        return program;
    }
    // The answer a UDP controller gets to `command`: what the same command
    // brings back on a connection.
    QByteArray AnswerOverUdp(const QByteArray& command)
    {
        controller.Send(command, port);
        return controller.Next().value_or(QByteArray("(no answer over UDP)"));
    }
    // A client program whose standard output is what came back, in hex.
    static ClientRun RunProgram(const QString& program, const QStringList& arguments, const QByteArray& input = {},
                                qsizetype expected = 0)
    {
        QProcess client;
        client.start(program, arguments);
        EXPECT_TRUE(client.waitForStarted()) << program.toStdString();
        ClientRun run;
        if (!input.isEmpty()) {
            // A terminal program: what it prints is what came back.
            client.write(input);
            WaitFor(
                [&] {
                    run.received += client.readAllStandardOutput();
                    return run.received.size() >= expected || client.state() == QProcess::NotRunning;
                },
                10000);
            client.kill();
            client.waitForFinished();
            run.exitCode = 0;
            return run;
        }
        EXPECT_TRUE(client.waitForFinished(30000)) << program.toStdString() << " did not end";
        run.exitCode = client.exitCode();
        run.received = QByteArray::fromHex(client.readAllStandardOutput().trimmed());
        run.errors = QString::fromUtf8(client.readAllStandardError());
        return run;
    }
    ClientRun RunPython(const QByteArray& send, qsizetype expected, const QStringList& more = {})
    {
        return RunProgram(QStringLiteral("/usr/bin/python3"),
                          QStringList {QStringLiteral(QUILLON_STREAM_CLIENT), QString::number(tcpPort),
                                       QString::number(expected), QString::fromLatin1(send.toHex())}
                              + more);
    }

    const quint16 tcpPort = FreeTcpPort();
};

// bang through each carriage return, lines through each line feed: a
// command split at every byte, and three in one segment, each answered.
TEST_F(TcpControllers, TextCommandsAreCutFromTheStream)
{
    struct Case {
        const char* protocol;
        QStringList device;
        QByteArray commands[3];
    } cases[] = {
        {"bang", {}, {"first\r", "second\r", "third\r"}},
        {"lines", {"--lines"}, {"first\n", "second\n", "third\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.protocol);
        DeviceSimulator device(c.device);
        const auto program = Start(device, {"--protocol", c.protocol});
        QByteArray all;
        QByteArray answers;
        for (const QByteArray& command : c.commands) {
            all += command;
            answers += AnswerOverUdp(command);
        }
        const ClientRun split = RunPython(c.commands[0], AnswerOverUdp(c.commands[0]).size(), {"--split"});
        EXPECT_EQ(split.exitCode, 0) << split.errors.toStdString();
        EXPECT_EQ(split.received, AnswerOverUdp(c.commands[0]));
        const ClientRun together = RunPython(all, answers.size());
        EXPECT_EQ(together.exitCode, 0) << together.errors.toStdString();
        EXPECT_EQ(together.received, answers);
    }
}

// On every address of both families, an IPv4 and an IPv6 controller at
// once, over UDP and over TCP, each answered in its own family.
TEST_F(TcpControllers, BothFamiliesAtOnceEachAnsweredInItsOwn)
{
    DeviceSimulator device;
    const quint16 metricsPort = FreeTcpPort();
    const auto program = Start(device, {"--listen", "::", "--metrics", QString::number(metricsPort)});
    for (const QHostAddress& from :
         {QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHostIPv6)}) {
        SCOPED_TRACE(from.toString().toStdString());
        QUdpSocket udp;
        ASSERT_TRUE(udp.bind(from, 0));
        udp.writeDatagram("OVERUDP\r", from, port);
        ASSERT_TRUE(WaitFor([&] { return udp.hasPendingDatagrams(); })) << program->Said();
        const QNetworkDatagram answer = udp.receiveDatagram();
        EXPECT_EQ(answer.data(), QByteArray("!OVERUDP\r\r"));
        EXPECT_EQ(answer.senderAddress().protocol(), from.protocol());

        QTcpSocket tcp;
        tcp.connectToHost(from, tcpPort);
        ASSERT_TRUE(tcp.waitForConnected(5000)) << tcp.errorString().toStdString();
        tcp.write("OVERTCP\r");
        ASSERT_TRUE(WaitFor([&] { return tcp.bytesAvailable() >= 10; })) << program->Said();
        EXPECT_EQ(tcp.readAll(), QByteArray("!OVERTCP\r\r"));

        QTcpSocket scraper;
        scraper.connectToHost(from, metricsPort);
        ASSERT_TRUE(scraper.waitForConnected(5000)) << "metrics: " << scraper.errorString().toStdString();
        scraper.write("GET /metrics HTTP/1.0\r\n\r\n");
        QByteArray page;
        WaitFor([&] {
            page += scraper.readAll();
            return page.contains("quillon_line_up");
        });
        EXPECT_TRUE(page.startsWith("HTTP/1.")) << page.left(200).toStdString();
        EXPECT_TRUE(page.contains("quillon_line_up")) << page.left(200).toStdString();
    }
}

// socat as a terminal program on the TCP port.
TEST_F(TcpControllers, SocatIsATerminalOnTheTcpPort)
{
    DeviceSimulator device;
    const auto program = Start(device);
    const QByteArray answers = AnswerOverUdp("one\r") + AnswerOverUdp("two\r");
    const ClientRun run = RunProgram(QStringLiteral("socat"), {"-", "TCP:127.0.0.1:" + QString::number(tcpPort)},
                                     "one\rtwo\r", answers.size());
    EXPECT_EQ(run.received, answers);
}

// A controller that listens, and a bridge that dials it: the controller
// goes away and comes back, the bridge connects again, and UDP never
// stops meanwhile. A controller that closes its end is no loss to tell.
TEST_F(TcpControllers, ConnectDialsOutAndComesBackAfterTheControllerRestarts)
{
    DeviceSimulator device;
    QTcpServer listening;
    ASSERT_TRUE(listening.listen(QHostAddress::LocalHost, 0));
    const quint16 controllerPort = listening.serverPort();
    const auto program = std::make_unique<HeadlessQuillon>(
        Arguments(device.Path(), {"--connect", "127.0.0.1:" + QString::number(controllerPort)}));
    ASSERT_TRUE(program->WaitForLine(QStringLiteral("opened "))) << program->Said();
    const QByteArray answer = AnswerOverUdp("dial\r");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(WaitFor([&] { return listening.hasPendingConnections(); }, 10000)) << program->Said();
        std::unique_ptr<QTcpSocket> bridge(listening.nextPendingConnection());
        ASSERT_TRUE(program->WaitForLine(QStringLiteral("connection: connected to 127.0.0.1"))) << program->Said();
        bridge->write("dial\r");
        ASSERT_TRUE(WaitFor([&] { return bridge->bytesAvailable() >= answer.size(); })) << program->Said();
        EXPECT_EQ(bridge->readAll(), answer);
        // The controller restarts: its connection and its port go.
        bridge->abort();
        listening.close();
        EXPECT_TRUE(program->WaitForLine(QStringLiteral("again in"))) << program->Said();
        EXPECT_EQ(program->Said().find("lost: "), std::string::npos) << "a connection closed cleanly was told lost";
        EXPECT_EQ(AnswerOverUdp("udp\r"), QByteArray("!udp\r\r")) << "UDP stopped while the bridge redialled";
        ASSERT_TRUE(listening.listen(QHostAddress::LocalHost, controllerPort));
    }
}

// A controller on IPv6 is dialled at its address in brackets, told so, and
// served.
TEST_F(TcpControllers, ConnectDialsAControllerOnIpv6)
{
    DeviceSimulator device;
    QTcpServer listening;
    ASSERT_TRUE(listening.listen(QHostAddress::LocalHostIPv6, 0)) << "this machine has no IPv6 loopback";
    const QString where = QStringLiteral("[::1]:%1").arg(listening.serverPort());
    const auto program = std::make_unique<HeadlessQuillon>(Arguments(device.Path(), {"--connect", where}));
    ASSERT_TRUE(program->WaitForLine(QStringLiteral("opened "))) << program->Said();
    ASSERT_TRUE(WaitFor([&] { return listening.hasPendingConnections(); }, 10000)) << program->Said();
    std::unique_ptr<QTcpSocket> bridge(listening.nextPendingConnection());
    ASSERT_TRUE(program->WaitForLine(QStringLiteral("connection: connected to ") + where)) << program->Said();
    bridge->write("six\r");
    ASSERT_TRUE(WaitFor([&] { return bridge->bytesAvailable() >= 6; })) << program->Said();
    EXPECT_EQ(bridge->readAll(), QByteArray("!six\r\r"));
}

// A controller that sends its first query the moment it is dialled finds
// the line open; with the device absent, its command is refused with the
// reason, as a datagram's is, and the connection stays.
TEST_F(TcpControllers, ADialledControllerThatSendsAtOnceFindsTheLineTried)
{
    for (const bool present : {true, false}) {
        SCOPED_TRACE(present ? "device present" : "device absent");
        DeviceSimulator device;
        QTcpServer listening;
        ASSERT_TRUE(listening.listen(QHostAddress::LocalHost, 0));
        const QString absent = QDir::temp().filePath(QStringLiteral("quillon-no-such-device"));
        const auto program = std::make_unique<HeadlessQuillon>(Arguments(
            present ? device.Path() : absent, {"--connect", "127.0.0.1:" + QString::number(listening.serverPort())}));
        std::unique_ptr<QTcpSocket> bridge;
        ASSERT_TRUE(WaitFor([&] { return listening.hasPendingConnections(); }, 10000)) << program->Said();
        bridge.reset(listening.nextPendingConnection());
        bridge->write("FIRST\r");
        if (present) {
            ASSERT_TRUE(WaitFor([&] { return bridge->bytesAvailable() >= 8; })) << program->Said();
            EXPECT_EQ(bridge->readAll(), QByteArray("!FIRST\r\r"));
        } else {
            EXPECT_TRUE(program->WaitForLine(QStringLiteral("failure: Port Not Open"))) << program->Said();
            EXPECT_EQ(bridge->state(), QAbstractSocket::ConnectedState);
        }
        EXPECT_EQ(program->CountLines(QStringLiteral("Port Not Open")), present ? 0 : 1) << program->Said();
        // The line was tried before anything was dialled.
        ASSERT_TRUE(program->WaitForLine(QStringLiteral("connection: connecting to"))) << program->Said();
        const QStringList& lines = program->Lines();
        const auto first = [&](const QString& text) {
            return std::find_if(lines.begin(), lines.end(), [&](const QString& line) { return line.contains(text); })
                - lines.begin();
        };
        EXPECT_LT(first(present ? QStringLiteral("opened ") : QStringLiteral("There is no device")),
                  first(QStringLiteral("connection: connecting to")))
            << program->Said();
    }
}

// The bounds and the timeouts: a peer over them costs its own connection
// and nothing else.
TEST_F(TcpControllers, MaxClientsRefusesTheNextOrKicksTheOldest)
{
    DeviceSimulator device;
    for (const bool kick : {false, true}) {
        SCOPED_TRACE(kick ? "--tcp-kick-oldest" : "refuse");
        QStringList more {"--tcp-max-clients", "2"};
        if (kick)
            more << "--tcp-kick-oldest";
        const auto program = Start(device, more);
        Connection first(tcpPort);
        Connection second(tcpPort);
        // Answers go to the latest sender: one at a time.
        first.Send("1\r");
        ASSERT_FALSE(first.Receive(1).isEmpty());
        second.Send("2\r");
        ASSERT_FALSE(second.Receive(1).isEmpty());
        Connection third(tcpPort);
        if (kick) {
            EXPECT_TRUE(first.WaitForClosed());
            EXPECT_TRUE(program->WaitForLine(QStringLiteral("closed to make room for"))) << program->Said();
            const QByteArray answer = AnswerOverUdp("3\r");
            third.Send("3\r");
            EXPECT_EQ(third.Receive(answer.size()), answer);
        } else {
            EXPECT_TRUE(third.WaitForClosed());
            EXPECT_TRUE(program->WaitForLine(QStringLiteral("2 controllers are connected already"))) << program->Said();
            second.Send("2\r");
            EXPECT_FALSE(second.Receive(1).isEmpty()) << "the connections already taken were disturbed";
        }
    }
}

TEST_F(TcpControllers, AnIdleConnectionIsClosedAfterItsTimeout)
{
    DeviceSimulator device;
    const auto program = Start(device, {"--tcp-idle-timeout", "1"});
    Connection idle(tcpPort);
    EXPECT_TRUE(idle.WaitForClosed(10000));
    EXPECT_TRUE(program->WaitForLine(QStringLiteral("silent for 1 s"))) << program->Said();
}

// A peer that sends half a command and stops, one that never reads while
// its answers flow, and a thousand that come and go: each costs only
// itself, and the bridge goes on serving.
TEST_F(TcpControllers, PeersThatMisbehaveCostOnlyTheirOwnConnection)
{
    DeviceSimulator device({"--reply", QString(2000, u'x')});
    // One at a time: each answer goes to its own asker, the deaf one's too.
    const auto program = Start(device, {"--tcp-max-clients", "2000", "--one-at-a-time"});
    Connection halfFrame(tcpPort);
    halfFrame.Send("half a comm");

    // A client that never reads, with a small receive window of its own.
    const int deaf = ::socket(AF_INET, SOCK_STREAM, 0);
    const int window = 4096;
    ::setsockopt(deaf, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(tcpPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(deaf, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    // Past what waits for it and what the system holds, not past the queue.
    const QByteArray commands = QByteArray("C\r").repeated(250);
    ASSERT_EQ(::send(deaf, commands.data(), std::size_t(commands.size()), MSG_NOSIGNAL), commands.size());
    EXPECT_TRUE(program->WaitForLine(QStringLiteral("it stopped reading"), 30000)) << program->Said();
    ::close(deaf);

    for (int i = 0; i < 1000; ++i) {
        QTcpSocket passing;
        passing.connectToHost(QHostAddress::LocalHost, tcpPort);
        ASSERT_TRUE(passing.waitForConnected(5000)) << "connection " << i;
        passing.abort();
    }
    Connection served(tcpPort);
    served.Send("after\r");
    const QByteArray answer = QByteArray("!") + QByteArray(2000, 'x') + "\r\r";
    EXPECT_EQ(served.Receive(answer.size()), answer);
    EXPECT_EQ(program->CountLines(QStringLiteral("it stopped reading")), 1) << program->Said();
    EXPECT_EQ(program->CountLines(QStringLiteral("without the end of a command")), 0) << program->Said();
}

// With one command at a time each answer goes to its asker, whichever
// transport it came by: four connections and a UDP controller at once.
TEST_F(TcpControllers, AFloodOverFourConnectionsAndUdpLosesAndMisroutesNothing)
{
    DeviceSimulator device;
    const auto program = Start(device, {"--one-at-a-time"});
    QProcess load;
    load.start(QStringLiteral(QUILLON_BRIDGE_LOAD),
               {"--port", QString::number(port), "--controllers", "1", "--tcp-port", QString::number(tcpPort),
                "--tcp-controllers", "4", "--concurrent", "--requests", "100000", "--timeout-ms", "5000"});
    // The event loop turns meanwhile: the device simulator's reports of
    // what it received must be read, or it stops answering.
    ASSERT_TRUE(WaitFor([&] { return load.state() == QProcess::NotRunning; }, 100000)) << program->Said();
    const QByteArray result = load.readAllStandardOutput();
    std::printf("flood over TCP and UDP: %s", result.constData());
    EXPECT_TRUE(result.contains("\"lost\": 0,")) << result.toStdString();
    EXPECT_TRUE(result.contains("\"to_asker\": 100000,")) << result.toStdString();
}

class TlsControllers : public TcpControllers {
protected:
    void SetUp() override { ASSERT_TRUE(certificates.Made()); }
    QStringList Tls(const QStringList& more = {}) const
    {
        return QStringList {"--tls-cert",      certificates.Certificate("quillon"),
                            "--tls-key",       certificates.Key("quillon"),
                            "--tls-client-ca", certificates.Ca()}
        + more;
    }
    QStringList ClientTls(const QString& name) const
    {
        return {"--tls", certificates.Ca(), certificates.Certificate(name), certificates.Key(name)};
    }

    TestCertificates certificates;
};

// Python's ssl and openssl s_client with a certificate the CA signed: the
// round trip works and the controller goes by its certificate's name.
TEST_F(TlsControllers, ClientsWithACertificateOfTheCaAreServedByName)
{
    DeviceSimulator device;
    QTemporaryDir folder;
    const QString log = folder.filePath(QStringLiteral("traffic.log"));
    const auto program = Start(device, Tls({"--log", log}));
    const QByteArray answer = AnswerOverUdp("secret\r");
    const ClientRun python = RunPython("secret\r", answer.size(), ClientTls("plc-good"));
    EXPECT_EQ(python.exitCode, 0) << python.errors.toStdString();
    EXPECT_EQ(python.received, answer);
    const ClientRun openssl = RunProgram(QStringLiteral("openssl"),
                                         {"s_client", "-quiet", "-connect", "127.0.0.1:" + QString::number(tcpPort),
                                          "-CAfile", certificates.Ca(), "-cert", certificates.Certificate("plc-other"),
                                          "-key", certificates.Key("plc-other")},
                                         "secret\r", answer.size());
    EXPECT_EQ(openssl.received, answer);
    program->Terminate();
    EXPECT_EQ(program->WaitForExit(), 0) << program->Said();
    QFile written(log);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray lines = written.readAll();
    EXPECT_TRUE(lines.contains("answer out\tplc-good (127.0.0.1:")) << lines.toStdString();
    EXPECT_TRUE(lines.contains("answer out\tplc-other (127.0.0.1:")) << lines.toStdString();
}

// Certificates renewed in place, as sites renew them: SIGHUP reads the
// files again and new connections get the new certificate; a file that
// cannot be used is told in one line and the one in use stays.
TEST_F(TlsControllers, SighupReadsTheCertificateAgainForNewConnections)
{
    DeviceSimulator device;
    QTemporaryDir folder;
    const QString certificate = folder.filePath(QStringLiteral("bridge.pem"));
    const QString key = folder.filePath(QStringLiteral("bridge.key"));
    const auto renew = [&](const QString& name) {
        QFile::remove(certificate);
        QFile::remove(key);
        ASSERT_TRUE(QFile::copy(certificates.Certificate(name), certificate));
        ASSERT_TRUE(QFile::copy(certificates.Key(name), key));
    };
    renew(QStringLiteral("quillon"));
    const auto program =
        Start(device, {"--tls-cert", certificate, "--tls-key", key, "--tls-client-ca", certificates.Ca()});
    // The name on the certificate a new connection is shown.
    const auto shown = [&] {
        QProcess client;
        client.setProcessChannelMode(QProcess::MergedChannels);
        client.start(QStringLiteral("openssl"),
                     {"s_client", "-brief", "-connect", "127.0.0.1:" + QString::number(tcpPort), "-CAfile",
                      certificates.Ca(), "-cert", certificates.Certificate("plc-good"), "-key",
                      certificates.Key("plc-good")});
        client.closeWriteChannel();
        EXPECT_TRUE(client.waitForFinished(10000));
        const QString said = QString::fromUtf8(client.readAll());
        const QRegularExpressionMatch peer =
            QRegularExpression(QStringLiteral("Peer certificate: .*CN ?= ?([\\w-]+)")).match(said);
        return peer.hasMatch() ? peer.captured(1) : said;
    };
    EXPECT_EQ(shown(), QStringLiteral("quillon"));

    renew(QStringLiteral("plc-other"));
    ::kill(pid_t(program->Pid()), SIGHUP);
    ASSERT_TRUE(program->WaitForLine(QStringLiteral("SIGHUP: the TLS files were read again"))) << program->Said();
    EXPECT_EQ(shown(), QStringLiteral("plc-other"));

    // Halfway through a renewal: the new certificate, the old key.
    ASSERT_TRUE(QFile::remove(certificate));
    ASSERT_TRUE(QFile::copy(certificates.Certificate("quillon"), certificate));
    ::kill(pid_t(program->Pid()), SIGHUP);
    ASSERT_TRUE(program->WaitForLine(QStringLiteral("is not the private key of --tls-cert"))) << program->Said();
    EXPECT_EQ(shown(), QStringLiteral("plc-other"));

    {
        QFile broken(certificate);
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
        broken.write("half a certificate\n");
    }
    ::kill(pid_t(program->Pid()), SIGHUP);
    ASSERT_TRUE(WaitFor([&] {
        return program->CountLines(QStringLiteral("SIGHUP: the TLS files were not taken")) == 2;
    })) << program->Said();
    EXPECT_EQ(shown(), QStringLiteral("plc-other"));
    EXPECT_EQ(AnswerOverUdp("still\r"), QByteArray("!still\r\r"));
    program->Terminate();
    EXPECT_EQ(program->WaitForExit(), 0) << program->Said();
}

// A key that is not its certificate's would be taken, and every client
// then refused without a word: the start ends with 2 and one line, for the
// controllers' TLS and the broker's alike.
TEST_F(TlsControllers, AKeyThatIsNotItsCertificatesEndsTheStart)
{
    DeviceSimulator device;
    const std::vector<std::pair<QStringList, QString>> cases = {
        {{"--tls-cert", certificates.Certificate("quillon"), "--tls-key", certificates.Key("plc-good")},
         "--tls-key: " + certificates.Key("plc-good") + " is not the private key of --tls-cert "},
        {{"--mqtt", "mqtts://127.0.0.1:1", "--mqtt-ca", certificates.Ca(), "--mqtt-cert",
          certificates.Certificate("plc-good"), "--mqtt-key", certificates.Key("plc-other")},
         "--mqtt-key: " + certificates.Key("plc-other") + " is not the private key of --mqtt-cert "},
    };
    for (const auto& [arguments, line] : cases) {
        SCOPED_TRACE(arguments.join(u' ').toStdString());
        HeadlessQuillon program(QStringList {"--headless", "--port", device.Path(), "--udp-port", QString::number(port)}
                                + arguments);
        EXPECT_EQ(program.WaitForExit(), 2);
        ASSERT_EQ(program.Lines().size(), 1) << program.Said();
        EXPECT_TRUE(program.Lines().front().contains(line)) << program.Lines().front().toStdString();
    }
}

// No certificate, or one from another CA: the handshake fails, it is told
// once, and nothing reaches the line. --allow cn= admits one name and
// refuses another.
TEST_F(TlsControllers, ClientsWithoutTheRightCertificateOrNameAreRefusedBeforeTheLine)
{
    DeviceSimulator device;
    const auto program = Start(device, Tls({"--allow", "cn=plc-good"}));
    struct Case {
        const char* name;
        QStringList tls;
    } refused[] = {
        {"no certificate", {"--tls", certificates.Ca()}},
        {"another CA", ClientTls("stranger")},
        {"a name not allowed", ClientTls("plc-other")},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        const ClientRun run = RunPython("never\r", 1, c.tls);
        EXPECT_EQ(run.exitCode, 3) << "served: " << run.received.toStdString();
    }
    EXPECT_TRUE(program->WaitForLine(QStringLiteral("refused the connection of plc-other"))) << program->Said();
    EXPECT_EQ(program->CountLines(QStringLiteral("TLS with 127.0.0.1")), 1) << "told once for the address";
    // UDP is refused too: only names are allowed.
    const ClientRun good = RunPython("ok\r", 5, ClientTls("plc-good"));
    EXPECT_EQ(good.exitCode, 0) << good.errors.toStdString();
    EXPECT_EQ(good.received, QByteArray("!ok\r\r"));
    EXPECT_FALSE(device.Received().contains("never")) << "a refused client reached the line";
}

// A peer that opens a connection and never shakes hands holds its place
// for the handshake's deadline only.
TEST_F(TlsControllers, AHandshakeThatStallsIsClosedAtItsDeadline)
{
    DeviceSimulator device;
    const auto program = Start(device, Tls({"--tcp-max-clients", "1"}));
    Connection stalled(tcpPort);
    EXPECT_TRUE(stalled.WaitForClosed(20000));
    EXPECT_TRUE(program->WaitForLine(QStringLiteral("the handshake did not finish within 10 s"))) << program->Said();
    const ClientRun served = RunPython("after\r", AnswerOverUdp("after\r").size(), ClientTls("plc-good"));
    EXPECT_EQ(served.exitCode, 0) << served.errors.toStdString();
}

}  // namespace
}  // namespace quillon::test

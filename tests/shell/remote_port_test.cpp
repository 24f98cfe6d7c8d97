// The built program as a remote serial port (--rfc2217), with pyserial's
// RFC 2217 client on the TCP port and the test playing the device on a
// pseudo-terminal of its own.
#include "shell/clients/status_query.h"
#include "tests/support/headless_test.h"
#include "tests/support/pty_pair.h"
#include "tests/support/wait.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace quillon::test {
namespace {

// Past what the line's queue and the session hold: the client is held back, and
// nothing is lost.
constexpr qsizetype kBytes = 512 * 1024;

QByteArray Pattern()
{
    QByteArray bytes(kBytes, Qt::Uninitialized);
    for (qsizetype i = 0; i < kBytes; ++i)
        bytes[i] = char(i % 256);
    return bytes;
}

// A client of the test's own on the remote serial port, speaking its
// Telnet by hand: what it was told so far, waited on with a deadline.
class RawClient {
public:
    explicit RawClient(quint16 port)
    {
        socket_.connectToHost(QHostAddress::LocalHost, port);
        EXPECT_TRUE(socket_.waitForConnected(5000));
    }
    void Write(const char* hex) { socket_.write(QByteArray::fromHex(hex)); }
    // Whether what it was told holds `bytes`, within the deadline.
    bool Hears(const QByteArray& bytes, int deadlineMs = kDefaultDeadlineMs)
    {
        return WaitFor(
            [&] {
                socket_.waitForReadyRead(10);
                told_ += socket_.readAll();
                return told_.contains(bytes);
            },
            deadlineMs);
    }
    bool HearsHex(const char* hex) { return Hears(QByteArray::fromHex(hex)); }
    void Forget() { told_.clear(); }
    std::string Told() const { return told_.toHex().toStdString(); }
    void Abort() { socket_.abort(); }

private:
    QTcpSocket socket_;
    QByteArray told_;
};

// The data in what a client is told, the Telnet around it left out; a
// sequence cut between two reads is kept until its end comes.
class TelnetData {
public:
    void Feed(QByteArrayView bytes)
    {
        pending_ += bytes;
        qsizetype i = 0;
        while (i < pending_.size()) {
            if (quint8(pending_[i]) != 0xFF) {
                data_ += pending_[i++];
                continue;
            }
            const qsizetype end = SequenceEnd(i);
            if (end < 0)
                break;
            if (end == i + 2 && quint8(pending_[i + 1]) == 0xFF)
                data_ += char(0xFF);
            i = end;
        }
        pending_.remove(0, i);
    }
    const QByteArray& Data() const { return data_; }

private:
    // Where the sequence at `at` ends; -1 until it has all come.
    qsizetype SequenceEnd(qsizetype at) const
    {
        if (at + 1 >= pending_.size())
            return -1;
        const quint8 verb = quint8(pending_[at + 1]);
        if (verb == 0xFA) {
            const qsizetype end = pending_.indexOf("\xFF\xF0", at + 2);
            return end < 0 ? -1 : end + 2;
        }
        if (verb >= 0xFB && verb <= 0xFE)
            return at + 3 <= pending_.size() ? at + 3 : -1;
        return at + 2;
    }

    QByteArray pending_;
    QByteArray data_;
};

class RemotePort : public HeadlessProgramTest {
protected:
    std::unique_ptr<HeadlessQuillon> Start(const QStringList& more = {})
    {
        auto program = std::make_unique<HeadlessQuillon>(
            Arguments(device.Path(), QStringList {"--tcp-port", QString::number(tcpPort), "--rfc2217"} + more));
        EXPECT_TRUE(program->WaitForLine(QStringLiteral("opened "))) << program->Said();
        // The start line says what the TCP port is.
        EXPECT_TRUE(program->WaitForLine(QStringLiteral(" as a remote serial port (RFC 2217"))) << program->Said();
        return program;
    }
    // pyserial's client, told what to do one line at a time.
    void StartClient(const QStringList& settings, qsizetype bytes = kBytes)
    {
        client.start(QStringLiteral("/usr/bin/python3"),
                     QStringList {QStringLiteral(QUILLON_REMOTE_PORT_CLIENT), QString::number(tcpPort)} + settings
                         + QStringList {QString::number(bytes)});
        ASSERT_TRUE(client.waitForStarted());
        ASSERT_TRUE(ClientSays("open")) << client.readAllStandardError().toStdString();
    }
    bool ClientSays(const QByteArray& line)
    {
        return WaitFor(
            [&] {
                said += client.readAllStandardOutput();
                return said.contains(line + '\n');
            },
            20000);
    }
    void Tell(const QByteArray& order) { client.write(order + '\n'); }
    // A round trip of the bang dialect, the test answering as the device.
    QByteArray RoundTripOverUdp(const QByteArray& command)
    {
        controller.Send(command, port);
        QByteArray written;
        WaitFor([&] {
            written += device.DeviceReads();
            return written.endsWith('\r');
        });
        if (written == command)
            device.DeviceWrites('!' + written);
        return controller.Next(2000).value_or(QByteArray());
    }

    speed_t Speed() const
    {
        const termios attributes = device.Attributes();
        return cfgetospeed(&attributes);
    }

    PtyPair device;
    const quint16 tcpPort = FreeTcpPort();
    QProcess client;
    QByteArray said;
};

// A client sets the line up and passes 512 kB each way, every byte value
// among them; meanwhile a UDP command is refused and nothing of it reaches
// the device; once the client leaves, the line is as configured again and
// UDP round trips work.
TEST_F(RemotePort, AClientHoldsTheLineSetsItUpAndGivesItBack)
{
    const auto program = Start();
    // Settings this machine's pseudo-terminals take (some kernels refuse
    // seven data bits and even parity on them).
    StartClient({"19200", "8", "O", "2"});
    const termios held = device.Attributes();
    EXPECT_EQ(cfgetospeed(&held), speed_t(B19200));
    EXPECT_TRUE(held.c_cflag & CSTOPB);
    EXPECT_TRUE(held.c_cflag & PARODD);

    const QByteArray pattern = Pattern();
    Tell("send");
    QByteArray written;
    EXPECT_TRUE(WaitFor(
        [&] {
            written += device.DeviceReads();
            return written.size() >= kBytes;
        },
        30000));
    EXPECT_TRUE(written == pattern) << "the device got " << written.size() << " bytes, not the client's";
    ASSERT_TRUE(ClientSays("sent"));

    Tell("receive");
    qsizetype given = 0;
    EXPECT_TRUE(WaitFor(
        [&] {
            given += device.DeviceWritesSome(QByteArrayView(pattern).sliced(given));
            return given == kBytes;
        },
        30000));
    EXPECT_TRUE(ClientSays("received")) << said.toStdString();

    controller.Send("HELD\r", port);
    EXPECT_TRUE(program->WaitForLine(QStringLiteral("holds the line (RFC 2217)"))) << program->Said();
    EXPECT_FALSE(controller.Next(300).has_value());
    EXPECT_FALSE(device.DeviceReads().contains("HELD")) << "a refused command reached the device";

    Tell("close");
    ASSERT_TRUE(ClientSays("closed"));
    EXPECT_TRUE(WaitFor([&] { return Speed() == speed_t(B9600); }));
    const termios back = device.Attributes();
    EXPECT_FALSE(back.c_cflag & CSTOPB);
    EXPECT_EQ(RoundTripOverUdp("AFTER\r"), QByteArray("!AFTER\r\r"));
}

// A remote serial port has one reader: one slower than the device is not
// cut off; the line is not read while too much waits for it, as hardware
// flow control would hold the device back, and every byte reaches the
// client in order.
TEST_F(RemotePort, ASlowClientHoldsTheDeviceBackAndLosesNothing)
{
    // Past what the bridge would keep for the client, were the line read on.
    constexpr qsizetype kSent = 6 * 1024 * 1024;
    const auto program = Start();
    QByteArray pattern(kSent, Qt::Uninitialized);
    for (qsizetype i = 0; i < kSent; ++i)
        pattern[i] = char(i % 251);
    QTcpSocket reader;
    // Little room on the client's side, so that what it has not read
    // waits in the bridge.
    reader.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
    reader.setReadBufferSize(4096);
    reader.connectToHost(QHostAddress::LocalHost, tcpPort);
    ASSERT_TRUE(reader.waitForConnected(5000));
    // The bridge's side of the negotiation: the client holds the line.
    ASSERT_TRUE(reader.waitForReadyRead(5000)) << program->Said();

    // The client reads nothing: the device writes until the line takes no
    // more, which is long before all of it.
    qsizetype given = 0;
    int refused = 0;
    WaitFor(
        [&] {
            const qsizetype took = device.DeviceWritesSome(QByteArrayView(pattern).sliced(given));
            given += took;
            refused = took == 0 ? refused + 1 : 0;
            return given == kSent || refused == 50 || reader.state() != QAbstractSocket::ConnectedState;
        },
        60000);
    EXPECT_LT(given, kSent) << "the device was not held back";

    // Then it reads all there is.
    reader.setReadBufferSize(0);
    TelnetData told;
    EXPECT_TRUE(WaitFor(
        [&] {
            given += device.DeviceWritesSome(QByteArrayView(pattern).sliced(given));
            told.Feed(reader.readAll());
            return told.Data().size() >= kSent || reader.state() != QAbstractSocket::ConnectedState;
        },
        60000));
    EXPECT_EQ(reader.state(), QAbstractSocket::ConnectedState) << program->Said();
    EXPECT_EQ(told.Data().size(), kSent);
    EXPECT_TRUE(told.Data() == pattern) << "the bytes came out of order or changed";
    EXPECT_EQ(program->Said().find("stopped reading"), std::string::npos) << program->Said();
}

// What the device sent the client, every byte value and many a "!" among
// it, is the client's alone: once it has left, the next controller hears
// its own answer and nothing else, however the dialect gathers answers.
TEST_F(RemotePort, NothingTheDeviceSentTheClientReachesTheNextController)
{
    constexpr qsizetype kSent = 10 * 1024;
    for (const char* dialect : {"bang", "lines"}) {
        SCOPED_TRACE(dialect);
        const auto program = Start({"--protocol", dialect});
        StartClient({"9600", "8", "N", "1"}, kSent);
        Tell("receive");
        const QByteArray pattern = Pattern().first(kSent);
        qsizetype given = 0;
        ASSERT_TRUE(WaitFor([&] {
            given += device.DeviceWritesSome(QByteArrayView(pattern).sliced(given));
            return given == kSent;
        }));
        ASSERT_TRUE(ClientSays("received")) << said.toStdString();
        Tell("close");
        ASSERT_TRUE(ClientSays("closed"));
        // Refused until the bridge has seen the client go: sent again until
        // the device has it.
        const QByteArray end = QByteArrayView(dialect) == "bang" ? "\r" : "\n";
        QByteArray written;
        ASSERT_TRUE(WaitFor(
            [&] {
                controller.Send("BACK" + end, port);
                WaitFor([&] { return (written += device.DeviceReads()).endsWith(end); }, 200);
                return written.endsWith(end);
            },
            10000))
            << program->Said();
        EXPECT_EQ(written, "BACK" + end);
        device.DeviceWrites((QByteArrayView(dialect) == "bang" ? "!BACK" : "BACK") + end);
        const QByteArray answer = QByteArrayView(dialect) == "bang" ? "!BACK\r\r" : "BACK\n";
        EXPECT_EQ(controller.Next(2000).value_or(QByteArray()).toHex(' ').toStdString(),
                  answer.toHex(' ').toStdString());
        client.waitForFinished();
        said.clear();
    }
}

// While a client holds the line with settings of its own, the status tells
// those in force and the configured ones that come back; once it leaves,
// the status is as plain as before.
TEST_F(RemotePort, TheStatusTellsTheSettingsInForceWhileAClientHoldsTheLine)
{
    QTemporaryDir folder;
    const QString control = folder.filePath(QStringLiteral("control"));
    const auto program = Start({"--control", control});
    StartClient({"19200", "8", "O", "2"}, 1);
    ASSERT_TRUE(WaitFor([&] { return Speed() == speed_t(B19200); }));
    QString text;
    ASSERT_TRUE(WaitFor([&] {
        text = QString::fromUtf8(AskStatus(control, false).output);
        return text.contains(QStringLiteral("19200 8O2"));
    })) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("; configured 9600 8N1, again once the line is given back\n")))
        << text.toStdString();
    QJsonObject line = QJsonDocument::fromJson(AskStatus(control, true).output).object().value("line").toObject();
    EXPECT_EQ(line.value("baud").toInt(), 19200);
    EXPECT_EQ(line.value("frame").toString(), QStringLiteral("8O2"));
    EXPECT_EQ(line.value("configured").toObject().value("baud").toInt(), 9600);
    EXPECT_EQ(line.value("configured").toObject().value("frame").toString(), QStringLiteral("8N1"));

    Tell("close");
    ASSERT_TRUE(ClientSays("closed"));
    ASSERT_TRUE(WaitFor([&] {
        text = QString::fromUtf8(AskStatus(control, false).output);
        return !text.contains(QStringLiteral("line held by"));
    })) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral(" 9600 8N1 since "))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("configured"))) << text.toStdString();
    line = QJsonDocument::fromJson(AskStatus(control, true).output).object().value("line").toObject();
    EXPECT_EQ(line.value("baud").toInt(), 9600);
    EXPECT_FALSE(line.contains("configured"));
}

// Locked, the line keeps its configured settings, and a client asking for
// others is told the ones in force.
TEST_F(RemotePort, LockedTheLineKeepsItsSettingsAndTheClientIsToldThem)
{
    const auto program = Start({"--rfc2217-lock"});
    RawClient raw(tcpPort);
    raw.Write("fffa2c0100004b00fff0");  // SET-BAUDRATE 19200
    EXPECT_TRUE(raw.HearsHex("fffa2c6500002580fff0")) << raw.Told();  // 9600
    EXPECT_EQ(Speed(), speed_t(B9600));
}

// A client that goes in the middle of a negotiation leaves the line as
// configured, and free.
TEST_F(RemotePort, AClientThatLeavesMidNegotiationLeavesTheLineAsConfigured)
{
    const auto program = Start();
    {
        QTcpSocket raw;
        raw.connectToHost(QHostAddress::LocalHost, tcpPort);
        ASSERT_TRUE(raw.waitForConnected(5000));
        raw.write(QByteArray::fromHex("fffa2c0100004b00fff0fffa2c04"));  // 19200, then half a SET-STOPSIZE
        raw.flush();
        EXPECT_TRUE(WaitFor([&] { return Speed() == speed_t(B19200); }));
        raw.abort();
    }
    EXPECT_TRUE(WaitFor([&] { return Speed() == speed_t(B9600); })) << program->Said();
    EXPECT_EQ(RoundTripOverUdp("FREE\r"), QByteArray("!FREE\r\r"));
}

// The commands that act on the line rather than set it: BREAK, PURGE-DATA
// and the line-state mask, each answered, and each change in the log with
// who holds the line.
TEST_F(RemotePort, BreakPurgeAndTheLineStateAreAnsweredAndLogged)
{
    QTemporaryDir folder;
    const QString log = folder.filePath(QStringLiteral("traffic.log"));
    const auto program = Start({"--log", log});
    RawClient raw(tcpPort);
    raw.Write("fffa2c0100004b00fff0");  // SET-BAUDRATE 19200
    EXPECT_TRUE(raw.HearsHex("fffa2c6500004b00fff0")) << raw.Told();
    raw.Write("fffa2c0505fff0");  // SET-CONTROL BREAK on
    EXPECT_TRUE(raw.HearsHex("fffa2c6905fff0")) << raw.Told();
    raw.Write("fffa2c0506fff0");  // and off
    EXPECT_TRUE(raw.HearsHex("fffa2c6906fff0")) << raw.Told();
    raw.Write("fffa2c0c03fff0");  // PURGE-DATA both ways
    EXPECT_TRUE(raw.HearsHex("fffa2c7003fff0")) << raw.Told();
    raw.Write("fffa2c0a01fff0");  // SET-LINESTATE-MASK data ready
    EXPECT_TRUE(raw.HearsHex("fffa2c6e01fff0")) << raw.Told();
    device.DeviceWrites("\xff data");
    // NOTIFY-LINESTATE data ready, then the data with its 0xFF doubled.
    EXPECT_TRUE(raw.HearsHex("fffa2c6a01fff0ffff2064617461")) << raw.Told();
    raw.Abort();
    EXPECT_TRUE(WaitFor([&] { return Speed() == speed_t(B9600); }));
    program->Terminate();
    EXPECT_EQ(program->WaitForExit(), 0);
    QFile written(log);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray lines = written.readAll();
    for (const char* change :
         {"holds the line (RFC 2217)", "baud 19200", "BREAK on", "BREAK off", "purged", "gave the line back"})
        EXPECT_TRUE(lines.contains(change)) << change << " is not in the log:\n" << lines.toStdString();
}

// PURGE-DATA purges the direction asked: what the device sent while the
// client had the flow suspended is gone once it purges what was received,
// and still comes once it purges only what waits for the device.
TEST_F(RemotePort, PurgingWhatWasReceivedDropsWhatWaitedForTheClient)
{
    for (const bool received : {true, false}) {
        SCOPED_TRACE(received ? "received" : "to send");
        const auto program = Start();
        RawClient raw(tcpPort);
        // FLOWCONTROL-SUSPEND, which has no answer, then SET-LINESTATE-MASK
        // data ready, whose answer says the suspension came first.
        raw.Write("fffa2c08fff0fffa2c0a01fff0");
        ASSERT_TRUE(raw.HearsHex("fffa2c6e01fff0")) << raw.Told();
        device.DeviceWrites("HELD DATA");
        // NOTIFY-LINESTATE: the bridge has read it, and holds it back.
        ASSERT_TRUE(raw.HearsHex("fffa2c6a01fff0")) << raw.Told();
        raw.Write(received ? "fffa2c0c01fff0" : "fffa2c0c02fff0");  // PURGE-DATA
        ASSERT_TRUE(raw.HearsHex(received ? "fffa2c7001fff0" : "fffa2c7002fff0")) << raw.Told();
        raw.Forget();
        raw.Write("fffa2c09fff0fffa2c0a00fff0");  // FLOWCONTROL-RESUME, the mask cleared
        ASSERT_TRUE(raw.HearsHex("fffa2c6e00fff0")) << raw.Told();
        if (received)
            EXPECT_FALSE(raw.Hears("HELD DATA", 500)) << "purged data reached the client";
        else
            EXPECT_TRUE(raw.Hears("HELD DATA")) << raw.Told();
        raw.Abort();
    }
}

// One client at a time holds the line: a second is refused, or with
// --tcp-kick-oldest takes the line over.
TEST_F(RemotePort, ASecondClientIsRefusedOrTakesOver)
{
    for (const bool kick : {false, true}) {
        SCOPED_TRACE(kick ? "--tcp-kick-oldest" : "refused");
        const auto program = Start(kick ? QStringList {"--tcp-kick-oldest"} : QStringList {});
        QTcpSocket first;
        first.connectToHost(QHostAddress::LocalHost, tcpPort);
        ASSERT_TRUE(first.waitForConnected(5000));
        ASSERT_TRUE(WaitFor([&] { return first.bytesAvailable() > 0; })) << "no negotiation from the server";
        QTcpSocket second;
        second.connectToHost(QHostAddress::LocalHost, tcpPort);
        ASSERT_TRUE(second.waitForConnected(5000));
        QTcpSocket& closed = kick ? first : second;
        QTcpSocket& holding = kick ? second : first;
        EXPECT_TRUE(WaitFor([&] { return closed.state() == QAbstractSocket::UnconnectedState; }));
        EXPECT_TRUE(program->WaitForLine(kick ? QStringLiteral("takes the line (--tcp-kick-oldest)")
                                              : QStringLiteral("holds the line (RFC 2217)")))
            << program->Said();
        holding.write("held");
        QByteArray written;
        EXPECT_TRUE(WaitFor([&] {
            written += device.DeviceReads();
            return written.contains("held");
        })) << "the client holding the line was disturbed";
    }
}

}  // namespace
}  // namespace quillon::test

// The built program as a Modbus RTU bridge between Debian's pymodbus (the
// masters, over UDP) and Debian's libmodbus (the device, on a
// pseudo-terminal joined to Quillon's by socat), as a user runs it with
// --protocol modbus-rtu.
#include "tests/support/device_simulator.h"
#include "tests/support/headless_quillon.h"
#include "tests/support/tshark.h"
#include "tests/support/wait.h"

#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace quillon::test {
namespace {

// A started helper process that ends with the test.
class Helper {
public:
    Helper(const QString& program, const QStringList& arguments)
    {
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.start(program, arguments);
        EXPECT_TRUE(process_.waitForStarted()) << program.toStdString() << ": " << process_.errorString().toStdString();
    }
    ~Helper()
    {
        process_.kill();
        process_.waitForFinished();
    }
    QProcess& Process() { return process_; }

private:
    QProcess process_;
};

// Masters' results, one line per operation, once the master has ended.
QStringList RunMaster(QProcess& master)
{
    EXPECT_TRUE(master.waitForFinished(60000)) << "the master did not end";
    EXPECT_EQ(master.exitCode(), 0) << master.readAllStandardError().toStdString();
    return QString::fromUtf8(master.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

class Modbus : public ::testing::Test {
protected:
    void SetUp() override
    {
        cable_ = std::make_unique<Helper>(QStringLiteral(QUILLON_SOCAT),
                                          QStringList {"PTY,link=" + deviceEnd, "PTY,link=" + bridgeEnd});
        ASSERT_TRUE(WaitFor([&] { return QFile::exists(deviceEnd) && QFile::exists(bridgeEnd); }));
    }
    void StartDevice(int unit)
    {
        device_ = std::make_unique<Helper>(QStringLiteral(QUILLON_MODBUS_DEVICE),
                                           QStringList {deviceEnd, QString::number(unit)});
        ASSERT_TRUE(device_->Process().waitForReadyRead(5000)) << "the Modbus device did not start";
    }
    std::unique_ptr<HeadlessQuillon> StartQuillon(const QString& port, const QString& protocol = "modbus-rtu",
                                                  const QStringList& more = {})
    {
        protocol_ = protocol;
        auto program = std::make_unique<HeadlessQuillon>(
            QStringList {"--headless", "--port", port, "--udp-port", QString::number(udpPort), "--protocol", protocol}
            + more);
        EXPECT_TRUE(program->WaitForLine(QStringLiteral("opened "))) << program->Said();
        return program;
    }
    // A pymodbus master over UDP in the dialect's own framing, or over
    // `transport` ("tcp", "rtu-tcp") to the TCP port.
    std::unique_ptr<QProcess> StartMaster(int unit, const QStringList& operations, const QString& transport = {})
    {
        const QString udp = protocol_ == u"modbus-rtu" ? QStringLiteral("rtu") : QStringLiteral("udp");
        auto master = std::make_unique<QProcess>();
        master->start(QStringLiteral("/usr/bin/python3"),
                      QStringList {QStringLiteral(QUILLON_MODBUS_CLIENT), transport.isEmpty() ? udp : transport,
                                   QString::number(transport.isEmpty() ? udpPort : tcpPort), QString::number(unit)}
                          + operations);
        EXPECT_TRUE(master->waitForStarted());
        return master;
    }

    QTemporaryDir folder;
    const QString deviceEnd = folder.filePath(QStringLiteral("device"));
    const QString bridgeEnd = folder.filePath(QStringLiteral("bridge"));
    const quint16 udpPort = FreeUdpPort();
    const quint16 tcpPort = FreeTcpPort();

private:
    QString protocol_;
    std::unique_ptr<Helper> cable_;
    std::unique_ptr<Helper> device_;
};

TEST_F(Modbus, ReadsWritesAndExceptionsGoThroughWhole)
{
    StartDevice(1);
    const auto program = StartQuillon(bridgeEnd);
    const auto master = StartMaster(1, {"read:0:3", "write:5:1234", "read:5:1", "read:200:1"});
    EXPECT_EQ(RunMaster(*master), (QStringList {"0 10 20", "ok", "1234", "exception 2"}));
}

// Four masters at once, each reading its own registers again and again:
// one request is on the bus at a time, and each answer goes to its asker.
TEST_F(Modbus, SeveralMastersAtOnceEachGetTheirOwnAnswers)
{
    StartDevice(1);
    const auto program = StartQuillon(bridgeEnd);
    constexpr int kMasters = 4;
    constexpr int kReads = 25;
    std::vector<std::unique_ptr<QProcess>> masters;
    for (int m = 0; m < kMasters; ++m)
        masters.push_back(StartMaster(1, QStringList(kReads, QStringLiteral("read:%1:2").arg(10 * m))));
    for (int m = 0; m < kMasters; ++m) {
        const QString expected = QStringLiteral("%1 %2").arg(100 * m).arg(100 * m + 10);
        EXPECT_EQ(RunMaster(*masters[std::size_t(m)]), QStringList(kReads, expected)) << "master " << m;
    }
}

// Unit 0 is every unit: the request is written, nobody answers, and the
// bus is free for the next request at once.
TEST_F(Modbus, ABroadcastIsWrittenAndNotAnswered)
{
    StartDevice(1);
    const auto program = StartQuillon(bridgeEnd);
    const auto broadcast = StartMaster(0, {"write:7:4321"});
    EXPECT_EQ(RunMaster(*broadcast), QStringList {"no answer"});
    const auto master = StartMaster(1, {"read:7:1"});
    EXPECT_EQ(RunMaster(*master), QStringList {"4321"});
    EXPECT_EQ(program->CountLines(QStringLiteral("No answer within")), 0) << "the bridge waited for an answer";
}

// A line that garbles what the device says: nothing wrong reaches the
// master, and the bridge says why.
TEST_F(Modbus, AnAnswerWithAWrongCrcIsDroppedAndTold)
{
    DeviceSimulator garbling({"--silent", "--unsolicited", "\\x01\\x03\\x02\\x00\\x07\\x00\\x00", "--every", "100"});
    const auto program = StartQuillon(garbling.Path());
    const auto master = StartMaster(1, {"read:0:1"});
    EXPECT_EQ(RunMaster(*master), QStringList {"no answer"});
    EXPECT_TRUE(program->WaitForLine(QStringLiteral("Modbus answer with a wrong CRC discarded"))) << program->Said();
}

// The gateway: Modbus/UDP masters (MBAP headers) to the RTU device, each
// master its own answers, and a unit that does not answer is exception
// 0x0B.
TEST_F(Modbus, TheGatewayServesSeveralMastersAndTellsOfAUnitThatDoesNotAnswer)
{
    StartDevice(1);
    const auto program = StartQuillon(bridgeEnd, "modbus-udp");
    std::vector<std::unique_ptr<QProcess>> masters;
    for (int m = 0; m < 3; ++m)
        masters.push_back(StartMaster(1, QStringList(20, QStringLiteral("read:%1:1").arg(m))));
    for (int m = 0; m < 3; ++m)
        EXPECT_EQ(RunMaster(*masters[std::size_t(m)]), QStringList(20, QString::number(10 * m))) << "master " << m;
    const auto absent = StartMaster(2, {"read:0:1"});
    EXPECT_EQ(RunMaster(*absent), QStringList {"exception 11"});
    const auto broadcast = StartMaster(0, {"write:9:99"});
    EXPECT_EQ(RunMaster(*broadcast), QStringList {"no answer"});
    const auto after = StartMaster(1, {"read:9:1", "write:3:33", "read:3:1", "read:300:1"});
    EXPECT_EQ(RunMaster(*after), (QStringList {"99", "ok", "33", "exception 2"}));
}

// Modbus TCP on --tcp-port, as Node-RED's and most masters speak it: four
// pymodbus masters at once, each with its own answers, a unit that does not
// answer as exception 0x0B, and every request and answer in the capture as
// Modbus TCP.
TEST_F(Modbus, ModbusTcpMastersEachGetTheirOwnAnswers)
{
    StartDevice(1);
    const QString capture = folder.filePath(QStringLiteral("traffic.pcapng"));
    const auto program =
        StartQuillon(bridgeEnd, "modbus-tcp", {"--tcp-port", QString::number(tcpPort), "--capture", capture});
    constexpr int kMasters = 4;
    std::vector<std::unique_ptr<QProcess>> masters;
    for (int m = 0; m < kMasters; ++m)
        masters.push_back(StartMaster(1, QStringList(20, QStringLiteral("read:%1:2").arg(10 * m)), "tcp"));
    for (int m = 0; m < kMasters; ++m) {
        const QString expected = QStringLiteral("%1 %2").arg(100 * m).arg(100 * m + 10);
        EXPECT_EQ(RunMaster(*masters[std::size_t(m)]), QStringList(20, expected)) << "master " << m;
    }
    const auto absent = StartMaster(2, {"read:0:1"}, "tcp");
    EXPECT_EQ(RunMaster(*absent), QStringList {"exception 11"});
    const auto udp = StartMaster(1, {"write:4:44", "read:4:1"});
    EXPECT_EQ(RunMaster(*udp), (QStringList {"ok", "44"})) << "Modbus/UDP beside Modbus TCP";
    program->Terminate();
    EXPECT_EQ(program->WaitForExit(), 0);
    qsizetype modbusTcp = 0;
    qsizetype connected = 0;
    for (const CapturedRow& row :
         CapturedFields(capture, {QStringLiteral("mbtcp.trans_id"), QStringLiteral("frame.comment")})) {
        modbusTcp += row.front().empty() ? 0 : 1;
        connected += row.back().find("/tcp connected") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(connected, kMasters + 1) << "each connection's opening, as a comment";
    // Wireshark's Modbus/UDP dissector names its fields as Modbus TCP's: the
    // two UDP requests and their answers count too.
    EXPECT_EQ(modbusTcp, 2 * (kMasters * 20 + 1 + 2)) << "each request and answer, dissected as Modbus";
}

// libmodbus's own TCP master (modbus_new_tcp), reads and writes.
TEST_F(Modbus, LibmodbusTcpMasterReadsAndWrites)
{
    StartDevice(1);
    const auto program = StartQuillon(bridgeEnd, "modbus-tcp", {"--tcp-port", QString::number(tcpPort)});
    QProcess master;
    master.start(QStringLiteral(QUILLON_MODBUS_TCP_MASTER),
                 {QString::number(tcpPort), "1", "read:0:3", "write:6:606", "read:6:1", "read:300:1"});
    EXPECT_EQ(RunMaster(master), (QStringList {"0 10 20", "ok", "606", "error Illegal data address"}));
}

// A header that is not Modbus's leaves no way to find the next request:
// the connection is closed with a report and nothing reaches the line.
TEST_F(Modbus, AMalformedModbusTcpHeaderWritesNothing)
{
    StartDevice(1);
    const QString log = folder.filePath(QStringLiteral("traffic.log"));
    const auto program = StartQuillon(bridgeEnd, "modbus-tcp", {"--tcp-port", QString::number(tcpPort), "--log", log});
    QTcpSocket master;
    master.connectToHost(QHostAddress::LocalHost, tcpPort);
    ASSERT_TRUE(master.waitForConnected(5000));
    // Protocol id 1, then a read of holding registers.
    master.write(QByteArray::fromHex("0001000100060103000000010000"));
    EXPECT_TRUE(master.waitForDisconnected(5000)) << "the connection stayed open";
    EXPECT_TRUE(program->WaitForLine(QStringLiteral("is not modbus-udp"))) << program->Said();
    const auto after = StartMaster(1, {"read:1:1"}, "tcp");
    EXPECT_EQ(RunMaster(*after), QStringList {"10"});
    program->Terminate();
    EXPECT_EQ(program->WaitForExit(), 0);
    QFile written(log);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll().count("\tto device\t"), 1) << "only the good request reached the line";
}

// RTU frames over a TCP connection, cut by their function codes' lengths.
TEST_F(Modbus, RtuFramesOverTcpAreCutByTheirLengths)
{
    StartDevice(1);
    const auto program = StartQuillon(bridgeEnd, "modbus-rtu", {"--tcp-port", QString::number(tcpPort)});
    const auto master = StartMaster(1, {"read:0:3", "write:8:88", "read:8:1"}, "rtu-tcp");
    EXPECT_EQ(RunMaster(*master), (QStringList {"0 10 20", "ok", "88"}));
}

}  // namespace
}  // namespace quillon::test

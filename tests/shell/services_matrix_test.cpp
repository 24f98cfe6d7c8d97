// Every service a user can turn on, in each front end: the real program in
// its window on the test's X server and headless, each with one service on.
// The service must answer once the program has started, and still answer
// after the program has served controllers for a few seconds: a front end
// that keeps only part of what the start made fails its row.
#include "shell/clients/status_query.h"
#include "tests/support/device_simulator.h"
#include "tests/support/headless_quillon.h"
#include "tests/support/mosquitto_broker.h"
#include "tests/support/named_row.h"
#include "tests/support/running_quillon.h"
#include "tests/support/udp_client.h"
#include "tests/support/wait.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace quillon::test {
namespace {

constexpr int kServeForMs = 3000;

enum class FrontEnd { Window, Headless };

// What a row turns on and how it asks whether the service answers.
struct Service;

class ServicesMatrix : public ::testing::TestWithParam<std::tuple<FrontEnd, const Service*>> {
public:
    QString Path(const char* name) const { return folder.filePath(QLatin1String(name)); }

    QTemporaryDir folder;
    const quint16 udpPort = FreeUdpPort();
    const quint16 tcpPort = FreeTcpPort();
    const quint16 metricsPort = FreeTcpPort();
    const quint16 webPort = FreeTcpPort();
    MosquittoBroker broker;
    UdpClient controller;
};

struct Service : NamedRow {
    std::function<QStringList(ServicesMatrix&)> arguments;
    // Whether it answers now; runs the event loop for at most a few seconds.
    std::function<bool(ServicesMatrix&)> answers;
};

// What a file the program writes holds now.
qint64 SizeOf(const QString& path)
{
    return QFileInfo(path).size();
}

// A file that grows with each round trip: its recording runs.
bool Grows(ServicesMatrix& test, const QString& path)
{
    const qint64 before = SizeOf(path);
    test.controller.Send("GROW?\r", test.udpPort);
    if (test.controller.Next() != QByteArray("!GROW?\r\r"))
        return false;
    return WaitFor([&] { return SizeOf(path) > before; });
}

// A TCP connection to `port` that gets bytes back after sending `sent`
// (nothing: whatever the server says first).
QByteArray TcpExchange(quint16 port, const QByteArray& sent)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!WaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }))
        return {};
    socket.write(sent);
    QByteArray got;
    WaitFor([&] {
        got += socket.readAll();
        return !got.isEmpty();
    });
    return got;
}

bool ServesMetrics(quint16 port)
{
    return TcpExchange(port, "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").startsWith("HTTP/1.1 200");
}

// The console's status, with the round trip just made counted in it.
bool ServesTheConsole(ServicesMatrix& test)
{
    test.controller.Send("WEB?\r", test.udpPort);
    if (test.controller.Next() != QByteArray("!WEB?\r\r"))
        return false;
    const QByteArray answer = TcpExchange(test.webPort, "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    return answer.startsWith("HTTP/1.1 200") && answer.contains("\"answers_sent\":");
}

// The retained status on the broker says the instance is there.
bool OnTheBroker(ServicesMatrix& test)
{
    MqttWatch status(test.broker, QStringLiteral("quillon/matrix/status"));
    const std::optional<QByteArray> seen = status.WaitFor("quillon/matrix/status", "\"name\"");
    return seen && !seen->contains("offline");
}

const Service kServices[] = {
    {{"ControlSocket"},
     [](ServicesMatrix& t) {
         return QStringList {"--control", t.Path("control")};
     },
     [](ServicesMatrix& t) { return AskStatus(t.Path("control"), true).exitCode == 0; }},
    {{"Log"},
     [](ServicesMatrix& t) {
         return QStringList {"--log", t.Path("traffic.log")};
     },
     [](ServicesMatrix& t) { return Grows(t, t.Path("traffic.log")); }},
    {{"Capture"},
     [](ServicesMatrix& t) {
         return QStringList {"--capture", t.Path("traffic.pcapng")};
     },
     [](ServicesMatrix& t) { return Grows(t, t.Path("traffic.pcapng")); }},
    {{"TcpPort"},
     [](ServicesMatrix& t) {
         return QStringList {"--tcp-port", QString::number(t.tcpPort)};
     },
     [](ServicesMatrix& t) { return TcpExchange(t.tcpPort, "TCP?\r") == "!TCP?\r\r"; }},
    {{"RemoteSerialPort"},
     [](ServicesMatrix& t) {
         return QStringList {"--tcp-port", QString::number(t.tcpPort), "--rfc2217"};
     },
     // The server opens the Telnet negotiation at once: IAC first.
     [](ServicesMatrix& t) { return TcpExchange(t.tcpPort, {}).startsWith('\xff'); }},
    {{"Broker"},
     [](ServicesMatrix& t) {
         EXPECT_TRUE(t.broker.Start());
         return QStringList {"--mqtt", t.broker.Url(), "--name", "matrix"};
     },
     [](ServicesMatrix& t) { return OnTheBroker(t); }},
    {{"Metrics"},
     [](ServicesMatrix& t) {
         return QStringList {"--metrics", QStringLiteral("127.0.0.1:%1").arg(t.metricsPort)};
     },
     [](ServicesMatrix& t) { return ServesMetrics(t.metricsPort); }},
    {{"WebConsole"},
     [](ServicesMatrix& t) {
         return QStringList {"--web", QString::number(t.webPort)};
     },
     [](ServicesMatrix& t) { return ServesTheConsole(t); }},
};

// A front end that runs until the test ends.
class Started {
public:
    virtual ~Started() = default;
    virtual bool Running() = 0;
};

class StartedWindow : public Started {
public:
    StartedWindow(const DeviceSimulator& device, const QStringList& arguments)
    {
        started_ = program_.StartAndAcceptSetup(device, arguments) != 0;
    }
    bool Running() override { return started_ && program_.Process().state() == QProcess::Running; }

private:
    RunningQuillon program_;
    bool started_ = false;
};

class StartedHeadless : public Started {
public:
    StartedHeadless(const DeviceSimulator& device, const QStringList& arguments)
        : program_(QStringList {"--headless", "--port", device.Path()} + arguments)
    {
        started_ = program_.WaitForLine(QStringLiteral("opened "));
    }
    bool Running() override { return started_ && program_.Running(); }

private:
    HeadlessQuillon program_;
    bool started_ = false;
};

TEST_P(ServicesMatrix, TheServiceAnswersAfterTheStartAndGoesOnAnswering)
{
    const auto [frontEnd, service] = GetParam();
    ASSERT_TRUE(folder.isValid());
    DeviceSimulator device;
    const QStringList arguments = QStringList {"--udp-port", QString::number(udpPort)} + service->arguments(*this);
    std::unique_ptr<Started> program;
    if (frontEnd == FrontEnd::Window)
        program = std::make_unique<StartedWindow>(device, arguments);
    else
        program = std::make_unique<StartedHeadless>(device, arguments);
    ASSERT_TRUE(program->Running());

    EXPECT_TRUE(service->answers(*this)) << "right after the start";
    // Controllers are served meanwhile, as they would be.
    QElapsedTimer serving;
    serving.start();
    while (serving.elapsed() < kServeForMs) {
        controller.Send("MEANWHILE?\r", udpPort);
        ASSERT_EQ(controller.Next(), QByteArray("!MEANWHILE?\r\r"));
    }
    ASSERT_TRUE(program->Running());
    EXPECT_TRUE(service->answers(*this)) << "after serving for " << kServeForMs << " ms";
}

std::string RowName(const ::testing::TestParamInfo<ServicesMatrix::ParamType>& info)
{
    const auto [frontEnd, service] = info.param;
    return std::string(frontEnd == FrontEnd::Window ? "Window" : "Headless") + service->name;
}

std::vector<const Service*> AllServices()
{
    std::vector<const Service*> services;
    for (const Service& service : kServices)
        services.push_back(&service);
    return services;
}

INSTANTIATE_TEST_SUITE_P(BothFrontEnds, ServicesMatrix,
                         ::testing::Combine(::testing::Values(FrontEnd::Window, FrontEnd::Headless),
                                            ::testing::ValuesIn(AllServices())),
                         RowName);

}  // namespace
}  // namespace quillon::test

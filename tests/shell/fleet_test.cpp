// Instances on a real mosquitto broker, started by each test on a loopback
// port of its own: the retained status and the will, request and response
// with paho's MQTT 5 client, a broker that goes away, TLS, the fleet view,
// /metrics read by prometheus_client's parser, and a flood.
#include "tests/support/device_simulator.h"
#include "tests/support/headless_test.h"
#include "tests/support/mosquitto_broker.h"
#include "tests/support/pty_pair.h"
#include "tests/support/test_certificates.h"
#include "tests/support/wait.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <set>

namespace quillon::test {
namespace {

struct Ran {
    int exitCode = -1;
    QByteArray output;
};

// A helper program run to its end while the event loop turns: the device
// simulators' reports must be read meanwhile, or they stop answering.
Ran RunToEnd(const QString& program, const QStringList& arguments, int deadlineMs = 60000)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    if (!WaitFor([&] { return process.state() == QProcess::NotRunning; }, deadlineMs)) {
        process.kill();
        process.waitForFinished();
        ADD_FAILURE() << program.toStdString() << " did not end within " << deadlineMs << " ms";
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput()};
}

QJsonObject JsonOf(const QByteArray& text)
{
    return QJsonDocument::fromJson(text).object();
}

class Fleet : public HeadlessProgramTest {
protected:
    void SetUp() override { ASSERT_TRUE(broker.Start()); }

    // An instance named `name` on its own device at `udpPort`, on the broker.
    std::unique_ptr<HeadlessQuillon> Start(const DeviceSimulator& device, const QString& name, quint16 udpPort,
                                           const QStringList& more = {}, const QProcessEnvironment& environment = {})
    {
        auto program = std::make_unique<HeadlessQuillon>(QStringList {"--headless", "--port", device.Path(),
                                                                      "--udp-port", QString::number(udpPort), "--name",
                                                                      name, "--mqtt", broker.Url()}
                                                             + more,
                                                         environment);
        EXPECT_TRUE(program->WaitForLine(QStringLiteral("mqtt: connected to"), 10000)) << program->Said();
        return program;
    }

    // Quillon --fleet on the test's broker.
    Ran FleetView(const QStringList& more = {})
    {
        return RunToEnd(QStringLiteral(QUILLON_EXECUTABLE), QStringList {"--fleet", broker.Url()} + more);
    }

    MosquittoBroker broker;
};

// Beside the plain broker, one that speaks only TLS, its certificate
// signed by the test's own CA.
class FleetOverTls : public Fleet {
protected:
    void SetUp() override
    {
        Fleet::SetUp();
        ASSERT_TRUE(certificates.Made());
        ASSERT_TRUE(tlsBroker.Start());
    }

    TestCertificates certificates;
    MosquittoBroker tlsBroker {MosquittoBroker::Tls {certificates.Certificate(QStringLiteral("broker")),
                                                     certificates.Key(QStringLiteral("broker"))}};
};

// The status is the --status --json object, retained: a subscriber that
// comes later gets it at once. It follows the line; and the broker
// publishes the will when the instance dies without a word.
TEST_F(Fleet, TheRetainedStatusFollowsTheLineAndTheWillMarksAKilledInstanceOffline)
{
    // A command left retained on the broker is no command for now.
    ASSERT_EQ(RunToEnd(QStringLiteral("mosquitto_pub"),
                       {"-p", QString::number(broker.Port()), "-V", "mqttv5", "-r", "-t", "quillon/lab-a/command", "-m",
                        "STORED\r"})
                  .exitCode,
              0);
    DeviceSimulator device;
    // Its lost terminal's number soon goes to another test's device: this
    // one must not try the path again and take that line.
    QProcessEnvironment once;
    once.insert(QStringLiteral("QUILLON_REOPEN_INTERVAL_MS"), QStringLiteral("600000"));
    const auto program = Start(device, QStringLiteral("lab-a"), port, {}, once);
    EXPECT_TRUE(program->WaitForLine(QStringLiteral("retained command on quillon/lab-a/command was not written")))
        << program->Said();
    MqttWatch watch(broker, QStringLiteral("quillon/lab-a/status"));
    const std::optional<QByteArray> open = watch.WaitFor("quillon/lab-a/status", R"("state":"open")");
    ASSERT_TRUE(open) << program->Said();
    const QJsonObject status = JsonOf(*open);
    EXPECT_EQ(status.value("name").toString(), QStringLiteral("lab-a"));
    EXPECT_FALSE(status.value("host").toString().isEmpty());
    EXPECT_EQ(status.value("udp").toObject().value("port").toInt(), port);
    EXPECT_EQ(status.value("mqtt").toObject().value("broker").toString(), broker.Url());

    EXPECT_FALSE(device.Received().contains("STORED"));
    device.Unplug();
    EXPECT_TRUE(watch.WaitFor("quillon/lab-a/status", R"("state":"lost")")) << program->Said();

    ::kill(pid_t(program->Pid()), SIGKILL);
    EXPECT_EQ(watch.WaitFor("quillon/lab-a/status", "offline"), QByteArray(R"({"state":"offline"})"));
}

// MQTT 5 request and response: four paho requesters at once, each with a
// response topic and correlation data of its own, each get their own
// answers back while a controller goes on over UDP, one at a time as
// controllers that share a line should. A command without a
// response topic is answered on the answer topic, as every answer is.
TEST_F(Fleet, RequestsOverTheBrokerEachGetTheirOwnAnswers)
{
    DeviceSimulator device;
    const auto program = Start(device, QStringLiteral("lab-b"), port, {"--one-at-a-time"});
    MqttWatch watch(broker, QStringLiteral("quillon/lab-b/#"));
    ASSERT_TRUE(watch.WaitFor("quillon/lab-b/status", "lab-b"));

    QProcess requesters;
    requesters.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    requesters.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral(QUILLON_MQTT_REQUESTER), "--port", QString::number(broker.Port()), "--topic",
                      "quillon/lab-b/command", "--requesters", "4", "--count", "25"});
    int udpRoundTrips = 0;
    while (requesters.state() != QProcess::NotRunning && udpRoundTrips < 10000) {
        controller.Send("UDP\r", port);
        if (controller.Next() == QByteArray("!UDP\r\r"))
            ++udpRoundTrips;
    }
    ASSERT_TRUE(WaitFor([&] { return requesters.state() == QProcess::NotRunning; }, 60000));
    const QByteArray result = requesters.readAllStandardOutput();
    std::printf("four requesters over the broker: %s", result.constData());
    EXPECT_EQ(requesters.exitCode(), 0) << result.toStdString() << program->Said();
    EXPECT_GT(udpRoundTrips, 0);

    ASSERT_EQ(
        RunToEnd(QStringLiteral("mosquitto_pub"),
                 {"-p", QString::number(broker.Port()), "-V", "mqttv5", "-t", "quillon/lab-b/command", "-m", "PLAIN\r"})
            .exitCode,
        0);
    ASSERT_TRUE(watch.WaitFor("quillon/lab-b/answer", "!PLAIN\r\r"));

    // Longer than any datagram: said so, and nothing of it reaches the line.
    ASSERT_EQ(RunToEnd(QStringLiteral("mosquitto_pub"),
                       {"-p", QString::number(broker.Port()), "-V", "mqttv5", "-t", "quillon/lab-b/command", "-m",
                        QString(70000, u'L') + u'\r'})
                  .exitCode,
              0);
    EXPECT_TRUE(
        program->WaitForLine(QStringLiteral("a command of 70001 bytes on quillon/lab-b/command was not written")))
        << program->Said();
    const auto plain = std::ranges::find_if(watch.Messages(), [](const MqttSeen& message) {
        return message.topic == "quillon/lab-b/answer" && message.payload == "!PLAIN\r\r";
    });
    EXPECT_EQ(plain->properties, "controller:mqtt dialect:bang");
    const auto udp = std::ranges::find_if(watch.Messages(), [](const MqttSeen& message) {
        return message.topic == "quillon/lab-b/answer" && message.payload == "!UDP\r\r";
    });
    ASSERT_NE(udp, watch.Messages().end());
    EXPECT_TRUE(udp->properties.startsWith("controller:127.0.0.1:")) << udp->properties.toStdString();
}

// The broker is stopped for five seconds and started again, with nothing
// it retained: round trips over UDP go on untouched, the instance comes
// back by itself and its status is on the broker again; restarted once
// more, it is back within a second or two.
TEST_F(Fleet, ABrokerGoneForFiveSecondsCostsNoRoundTripAndTheStatusIsPublishedAgain)
{
    DeviceSimulator device;
    const auto program = Start(device, QStringLiteral("lab-c"), port);
    broker.Stop();
    ASSERT_TRUE(program->WaitForLine(QStringLiteral("lost"))) << program->Said();
    int sent = 0;
    int answered = 0;
    QElapsedTimer away;
    away.start();
    while (away.elapsed() < 5000) {
        const QByteArray command = "RT" + QByteArray::number(sent++) + '\r';
        controller.Send(command, port);
        if (controller.Next() == '!' + command + '\r')
            ++answered;
    }
    ASSERT_TRUE(broker.Start());
    for (int i = 0; i < 100; ++i) {
        const QByteArray command = "RT" + QByteArray::number(sent++) + '\r';
        controller.Send(command, port);
        if (controller.Next() == '!' + command + '\r')
            ++answered;
    }
    std::printf("round trips while the broker was away and back: %d of %d\n", answered, sent);
    EXPECT_EQ(answered, sent);
    EXPECT_TRUE(WaitFor([&] { return program->CountLines(QStringLiteral("mqtt: connected to")) == 2; }, 40000))
        << program->Said();
    MqttWatch watch(broker, QStringLiteral("quillon/lab-c/status"));
    EXPECT_TRUE(watch.WaitFor("quillon/lab-c/status", R"("name":"lab-c")")) << program->Said();

    // Five seconds away grew the wait between tries to eight; once
    // connected, the next loss starts again from one second.
    broker.Stop();
    ASSERT_TRUE(broker.Start());
    EXPECT_TRUE(WaitFor([&] { return program->CountLines(QStringLiteral("mqtt: connected to")) == 3; }, 5000))
        << "the wait between tries did not start again from 1 s: " << program->Said();
}

// mqtts:// with a CA of the test's own: the instance checks the broker's
// certificate, and requests and answers pass over TLS.
TEST_F(FleetOverTls, ACaOfTheTestsOwn)
{
    DeviceSimulator device;
    HeadlessQuillon program({"--headless", "--port", device.Path(), "--udp-port", QString::number(port), "--name",
                             "lab-tls", "--mqtt", tlsBroker.Url(), "--mqtt-ca", certificates.Ca()});
    ASSERT_TRUE(program.WaitForLine(QStringLiteral("mqtt: connected to mqtts://127.0.0.1"), 10000)) << program.Said();
    const Ran requests = RunToEnd(QStringLiteral("/usr/bin/python3"),
                                  {QStringLiteral(QUILLON_MQTT_REQUESTER), "--port", QString::number(tlsBroker.Port()),
                                   "--topic", "quillon/lab-tls/command", "--count", "5", "--ca", certificates.Ca()});
    EXPECT_EQ(requests.exitCode, 0) << requests.output.toStdString() << program.Said();

    // A broker that speaks plain MQTT, asked for with mqtts://, is told as
    // such, once, rather than as out of reach.
    HeadlessQuillon plainAsTls(
        {"--headless", "--port", device.Path(), "--udp-port", QString::number(FreeUdpPort()), "--name", "lab-plain",
         "--mqtt", QStringLiteral("mqtts://127.0.0.1:%1").arg(broker.Port()), "--mqtt-ca", certificates.Ca()});
    EXPECT_TRUE(plainAsTls.WaitForLine(QStringLiteral("speaks plain MQTT on that port wants mqtt://")))
        << plainAsTls.Said();

    // A broker whose certificate another CA signed is not trusted.
    HeadlessQuillon wary({"--headless", "--port", device.Path(), "--udp-port", QString::number(FreeUdpPort()), "--name",
                          "lab-wary", "--mqtt", tlsBroker.Url(), "--mqtt-ca",
                          certificates.Certificate(QStringLiteral("other-ca"))});
    ASSERT_TRUE(wary.WaitForLine(QStringLiteral("listening on")));
    EXPECT_FALSE(wary.WaitForLine(QStringLiteral("mqtt: connected"), 3000)) << wary.Said();
}

// The broker's files renewed without a restart: a CA put in place of one
// that does not trust the broker is taken on SIGHUP and the link comes up;
// a bad file put in its place is refused on SIGHUP, and the next connection
// still uses the CA in use, though the file on disk is now the bad one.
TEST_F(FleetOverTls, TheBrokersFilesAreReadAgainOnSighupAndABadOneLeavesThoseInUse)
{
    QTemporaryDir folder;
    const QString ca = folder.filePath(QStringLiteral("ca.pem"));
    const auto place = [&ca](const QString& from) {
        QFile::remove(ca);
        return QFile::copy(from, ca);
    };
    ASSERT_TRUE(place(certificates.Certificate(QStringLiteral("other-ca"))));
    DeviceSimulator device;
    HeadlessQuillon program({"--headless", "--port", device.Path(), "--udp-port", QString::number(port), "--name",
                             "lab-renewed", "--mqtt", tlsBroker.Url(), "--mqtt-ca", ca});
    // Refused: the file was read, and may now be renewed.
    ASSERT_TRUE(program.WaitForLine(QStringLiteral("refused: the TLS handshake failed"), 20000)) << program.Said();

    ASSERT_TRUE(place(certificates.Ca()));
    ::kill(pid_t(program.Pid()), SIGHUP);
    ASSERT_TRUE(program.WaitForLine(QStringLiteral("SIGHUP: the broker's TLS files were read again")))
        << program.Said();
    ASSERT_TRUE(program.WaitForLine(QStringLiteral("mqtt: connected to mqtts://127.0.0.1"), 40000)) << program.Said();

    QFile bad(ca);
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly | QIODevice::Truncate));
    bad.write("half a certificate, as a renewal cut short leaves it\n");
    bad.close();
    ::kill(pid_t(program.Pid()), SIGHUP);
    ASSERT_TRUE(program.WaitForLine(QStringLiteral("SIGHUP: the broker's TLS files were not taken"))) << program.Said();
    tlsBroker.Stop();
    ASSERT_TRUE(tlsBroker.Start());
    EXPECT_TRUE(WaitFor([&] { return program.CountLines(QStringLiteral("mqtt: connected to")) == 2; }, 40000))
        << program.Said();
}

// A broker that takes only its own users: the right credentials get in;
// wrong ones are told as refused credentials, once, in the words of the
// option to check, and tried again only every 30 s, in the bridge and in
// the fleet view alike.
TEST(FleetWithUsers, WrongCredentialsAreToldAsSuchAndRightOnesGetIn)
{
    MosquittoBroker broker;
    broker.RequireUser("lab", "right secret");
    ASSERT_TRUE(broker.Start());
    QTemporaryDir folder;
    const auto credentials = [&folder](const QString& name, const QByteArray& line) {
        QFile file(folder.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        file.write(line + '\n');
        return file.fileName();
    };
    const QString right = credentials(QStringLiteral("right"), "lab:right secret");
    const QString wrong = credentials(QStringLiteral("wrong"), "lab:wrong secret");

    DeviceSimulator device;
    HeadlessQuillon refused({"--headless", "--port", device.Path(), "--udp-port", QString::number(FreeUdpPort()),
                             "--name", "lab-wrong", "--mqtt", broker.Url(), "--mqtt-credentials", wrong});
    const QString told = QStringLiteral(
        "refused: the broker refused the credentials (check --mqtt-credentials); trying again every 30 s");
    ASSERT_TRUE(refused.WaitForLine(told, 10000)) << refused.Said();
    HeadlessQuillon admitted({"--headless", "--port", device.Path(), "--udp-port", QString::number(FreeUdpPort()),
                              "--name", "lab-right", "--mqtt", broker.Url(), "--mqtt-credentials", right});
    ASSERT_TRUE(admitted.WaitForLine(QStringLiteral("mqtt: connected to"), 10000)) << admitted.Said();
    EXPECT_EQ(refused.CountLines(QStringLiteral("mqtt:")), 1) << refused.Said();

    QProcess fleet;
    fleet.start(QStringLiteral(QUILLON_EXECUTABLE), {"--fleet", broker.Url(), "--mqtt-credentials", wrong});
    ASSERT_TRUE(WaitFor([&] { return fleet.state() == QProcess::NotRunning; }, 10000));
    EXPECT_NE(fleet.exitCode(), 0);
    EXPECT_TRUE(fleet.readAllStandardError().contains("the broker refused the credentials"));
    fleet.start(QStringLiteral(QUILLON_EXECUTABLE), {"--fleet", broker.Url(), "--mqtt-credentials", right});
    ASSERT_TRUE(WaitFor([&] { return fleet.state() == QProcess::NotRunning; }, 10000));
    EXPECT_EQ(fleet.exitCode(), 0) << fleet.readAllStandardError().toStdString();
    EXPECT_TRUE(fleet.readAllStandardOutput().contains("lab-right"));
}

// Five instances on one broker: Quillon --fleet lists all five, then the
// one killed as offline; --json gives the same as one object.
TEST_F(Fleet, TheFleetViewListsEveryInstanceAndMarksAKilledOneOffline)
{
    constexpr int kInstances = 5;
    std::vector<std::unique_ptr<DeviceSimulator>> devices;
    std::vector<std::unique_ptr<HeadlessQuillon>> programs;
    MqttWatch watch(broker, QStringLiteral("quillon/+/status"));
    for (int i = 1; i <= kInstances; ++i) {
        devices.push_back(std::make_unique<DeviceSimulator>(i == 4 ? QStringList {"--lines"} : QStringList {}));
        const quint16 udpPort = FreeUdpPort();
        programs.push_back(Start(*devices.back(), QStringLiteral("lab3-ttyUSB%1").arg(i - 1), udpPort,
                                 i == 2       ? QStringList {"--tcp-port", QString::number(FreeTcpPort())}
                                     : i == 4 ? QStringList {"--protocol", "lines"}
                                              : QStringList {}));
        // Some answers each, for a list worth reading.
        for (int k = 0; k < 3 * i; ++k) {
            controller.Send(i == 4 ? "MEAS?\n" : "MEAS?\r", udpPort);
            ASSERT_TRUE(controller.Next().has_value());
        }
        ASSERT_TRUE(watch.WaitFor(QStringLiteral("quillon/lab3-ttyUSB%1/status").arg(i - 1).toUtf8(),
                                  QStringLiteral(R"("answers_sent":%1)").arg(3 * i).toUtf8()));
    }
    const Ran listed = FleetView();
    ASSERT_EQ(listed.exitCode, 0);
    std::printf("Quillon --fleet %s\n%s", qUtf8Printable(broker.Url()), listed.output.constData());
    EXPECT_EQ(listed.output.count("online"), kInstances) << listed.output.toStdString();
    EXPECT_TRUE(listed.output.startsWith("NAME ")) << listed.output.toStdString();

    // --watch redraws the list when the killed one's will comes, keeping
    // what it knew of it.
    QProcess watching;
    watching.start(QStringLiteral(QUILLON_EXECUTABLE), {"--fleet", broker.Url(), "--watch"});
    QByteArray drawn;
    ASSERT_TRUE(WaitFor([&] { return (drawn += watching.readAllStandardOutput()).count("online") >= kInstances; }));
    ::kill(pid_t(programs[2]->Pid()), SIGKILL);
    ASSERT_TRUE(watch.WaitFor("quillon/lab3-ttyUSB2/status", "offline"));
    EXPECT_TRUE(WaitFor([&] {
        drawn += watching.readAllStandardOutput();
        const QString line = QStringLiteral("\\nlab3-ttyUSB2 [^\\n]*%1[^\\n]* offline for \\d+ s\\n")
                                 .arg(QRegularExpression::escape(devices[2]->Path()));
        return QRegularExpression(line).match(QString::fromUtf8(drawn)).hasMatch();
    })) << drawn.toStdString();
    ::kill(pid_t(watching.processId()), SIGINT);
    EXPECT_TRUE(WaitFor([&] { return watching.state() == QProcess::NotRunning; }));
    EXPECT_EQ(watching.exitCode(), 0);
    const Ran after = FleetView();
    std::printf("%s", after.output.constData());
    EXPECT_EQ(after.output.count("online"), kInstances - 1);
    const QList<QByteArray> lines = after.output.split('\n');
    const auto killed = std::ranges::find_if(lines, [](const QByteArray& l) { return l.startsWith("lab3-ttyUSB2 "); });
    ASSERT_NE(killed, lines.end()) << after.output.toStdString();
    EXPECT_TRUE(killed->endsWith("offline")) << killed->toStdString();
    QDir().mkpath(QStringLiteral(QUILLON_TEST_OUTPUT_DIR));
    QFile saved(QStringLiteral(QUILLON_TEST_OUTPUT_DIR "/fleet.txt"));
    if (saved.open(QIODevice::WriteOnly))
        saved.write("$ Quillon --fleet " + broker.Url().toUtf8() + '\n' + listed.output + "$ kill -9 <lab3-ttyUSB2>\n"
                    + "$ Quillon --fleet " + broker.Url().toUtf8() + '\n' + after.output);

    const Ran json = FleetView({"--json"});
    QJsonParseError error;
    const QJsonArray instances = QJsonDocument::fromJson(json.output, &error).object().value("instances").toArray();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << json.output.toStdString();
    ASSERT_EQ(instances.size(), kInstances);
    for (const QJsonValue& instance : instances) {
        const bool isKilled = instance.toObject().value("name").toString() == u"lab3-ttyUSB2";
        EXPECT_EQ(instance.toObject().value("online").toBool(), !isKilled);
    }

    // One stopped as a service manager stops it leaves offline too.
    programs[4]->Terminate();
    EXPECT_EQ(programs[4]->WaitForExit(), 0);
    EXPECT_TRUE(watch.WaitFor("quillon/lab3-ttyUSB4/status", "offline"));

    // It says since when; forgotten, it leaves the list. One online is not
    // forgotten: it would come back with its next status.
    const QByteArray stopped = FleetView().output;
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\\nlab3-ttyUSB4 .* offline for \\d+ s\\n"))
                    .match(QString::fromUtf8(stopped))
                    .hasMatch())
        << stopped.toStdString();
    EXPECT_EQ(FleetView({"--forget", "lab3-ttyUSB0"}).exitCode, 1);
    EXPECT_EQ(FleetView({"--forget", "lab3-nobody"}).exitCode, 1);
    const Ran forgotten = FleetView({"--forget", "lab3-ttyUSB4"});
    EXPECT_EQ(forgotten.exitCode, 0);
    EXPECT_EQ(forgotten.output, "lab3-ttyUSB4 forgotten on " + broker.Url().toUtf8() + '\n');
    const QByteArray left = FleetView().output;
    EXPECT_FALSE(left.contains("lab3-ttyUSB4")) << left.toStdString();
    EXPECT_TRUE(left.contains("lab3-ttyUSB0")) << left.toStdString();
}

// A broker's port that refuses ends a list asked for once at the refusal,
// with why, rather than at the 10 s a broker out of reach is given; over
// TLS too, where a port never reached is no handshake that failed.
TEST(FleetView, APortThatRefusesIsToldAtOnceWithWhy)
{
    for (const char* scheme : {"mqtt", "mqtts"}) {
        QProcess fleet;
        fleet.start(QStringLiteral(QUILLON_EXECUTABLE),
                    {"--fleet", QStringLiteral("%1://127.0.0.1:%2").arg(QLatin1StringView(scheme)).arg(FreeTcpPort())});
        ASSERT_TRUE(WaitFor([&] { return fleet.state() == QProcess::NotRunning; }, 30000)) << scheme;
        EXPECT_EQ(fleet.exitCode(), 1) << scheme;
        const QString said = QString::fromUtf8(fleet.readAllStandardError());
        EXPECT_TRUE(said.contains(QStringLiteral("could not reach the broker at %1://127.0.0.1:").arg(scheme)))
            << said.toStdString();
        EXPECT_TRUE(said.contains(QStringLiteral("(Connection refused)"))) << said.toStdString();
        EXPECT_FALSE(said.contains(QStringLiteral("handshake"))) << said.toStdString();
        EXPECT_FALSE(said.contains(QStringLiteral("within")))
            << "the refusal was not taken as final: " << said.toStdString();
    }
}

// A port that takes the connection and never answers it (another server,
// a broker hung) is told as that, not as a broker out of reach.
TEST(FleetView, APortThatNeverAnswersIsToldAsSuch)
{
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    QProcess fleet;
    fleet.start(QStringLiteral(QUILLON_EXECUTABLE),
                {"--fleet", QStringLiteral("mqtt://127.0.0.1:%1").arg(silent.serverPort())});
    ASSERT_TRUE(WaitFor([&] { return fleet.state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(fleet.exitCode(), 1);
    const QString said = QString::fromUtf8(fleet.readAllStandardError());
    EXPECT_TRUE(said.contains(
        QStringLiteral("(the port took the connection, but nothing answered it as an MQTT broker would)")))
        << said.toStdString();
}

// --watch is for a broker that may be restarting: a refusal is tried again,
// and the list comes once the broker takes connections.
TEST(FleetView, WatchingWaitsThroughARefusalForTheBroker)
{
    MosquittoBroker broker;
    QProcess fleet;
    fleet.start(QStringLiteral(QUILLON_EXECUTABLE), {"--fleet", broker.Url(), "--watch"});
    ASSERT_TRUE(fleet.waitForStarted());
    EXPECT_TRUE(NeverWithin([&] { return fleet.state() == QProcess::NotRunning; }, 1500))
        << "ended at the refusal: " << fleet.readAllStandardError().toStdString();
    ASSERT_TRUE(broker.Start());
    QByteArray listed;
    EXPECT_TRUE(
        WaitFor([&] { return (listed += fleet.readAllStandardOutput()).contains("no instance has a status"); }, 15000))
        << listed.toStdString() << fleet.readAllStandardError().toStdString();
    fleet.terminate();
    ASSERT_TRUE(fleet.waitForFinished());
}

// /metrics as Prometheus reads it, with prometheus_client's own parser: the
// counters agree with --status after round trips, every round trip is in
// the histogram, and nothing else is served.
TEST_F(Fleet, MetricsAgreeWithTheStatusAfterRoundTrips)
{
    constexpr int kRoundTrips = 40;
    QTemporaryDir folder;
    const QString socket = folder.filePath(QStringLiteral("control"));
    const quint16 metricsPort = FreeTcpPort();
    DeviceSimulator device;
    const auto program = Start(device, QStringLiteral("lab-m"), port,
                               {"--metrics", QStringLiteral("127.0.0.1:%1").arg(metricsPort), "--control", socket});
    for (int i = 0; i < kRoundTrips; ++i) {
        controller.Send("M" + QByteArray::number(i) + '\r', port);
        ASSERT_TRUE(controller.Next().has_value());
    }
    UdpClient stranger(QHostAddress(QStringLiteral("127.0.0.2")));
    const Ran status = RunToEnd(QStringLiteral(QUILLON_EXECUTABLE), {"--status", socket, "--json"});
    const QJsonObject counts = JsonOf(status.output).value("counts").toObject();
    ASSERT_EQ(counts.value("answers_sent").toInt(), kRoundTrips) << status.output.toStdString();

    QJsonObject samples;
    ASSERT_TRUE(WaitFor([&] {
        const Ran scraped = RunToEnd(
            QStringLiteral("/usr/bin/python3"),
            {QStringLiteral(QUILLON_METRICS_SCRAPE), QStringLiteral("http://127.0.0.1:%1/metrics").arg(metricsPort)});
        samples = JsonOf(scraped.output);
        return samples.value("quillon_round_trip_seconds_count{}").toInt() == kRoundTrips;
    })) << QJsonDocument(samples).toJson().toStdString();
    EXPECT_EQ(samples.value("name").toString(), QStringLiteral("lab-m"));
    for (const auto& [metric, key] : {std::pair {"quillon_datagrams_total{}", "datagrams_in"},
                                      {"quillon_commands_total{}", "commands_written"},
                                      {"quillon_answers_total{}", "answers_sent"},
                                      {"quillon_refused_total{}", "refused"},
                                      {"quillon_reopens_total{}", "reopens"}})
        EXPECT_EQ(samples.value(metric).toInteger(), counts.value(key).toInteger()) << metric;
    EXPECT_EQ(samples.value("quillon_line_up{}").toInt(), 1);
    EXPECT_EQ(samples.value("quillon_round_trip_seconds_bucket{le=+Inf}").toInt(), kRoundTrips);
    EXPECT_EQ(samples.value("quillon_mqtt_dropped_total{}").toInt(), 0);
    EXPECT_EQ(samples.value("quillon_failures_total{kind=no_answer}").toInt(), 0);

    QTcpSocket other;
    other.connectToHost(QStringLiteral("127.0.0.1"), metricsPort);
    ASSERT_TRUE(other.waitForConnected(kDefaultDeadlineMs));
    other.write("GET /status HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(
        WaitFor([&] { return other.bytesAvailable() > 0 || other.state() != QAbstractSocket::ConnectedState; }));
    EXPECT_TRUE(other.readAll().startsWith("HTTP/1.1 404 ")) << "something besides /metrics is served";
}

// A flood of 100,000 commands while every answer is published at QoS 1:
// nothing is lost over UDP, and a subscriber gets every answer.
TEST_F(Fleet, AFloodWithPublishingOnLosesNothing)
{
    constexpr int kCommands = 100000;
    DeviceSimulator device;
    const auto program = Start(device, QStringLiteral("lab-f"), port);
    MqttWatch watch(broker, QStringLiteral("quillon/lab-f/#"), MqttWatch::Keep::TopicsOnly);
    ASSERT_TRUE(watch.WaitFor("quillon/lab-f/status", ""));
    QProcess load;
    load.start(QStringLiteral(QUILLON_BRIDGE_LOAD),
               {"--port", QString::number(port), "--controllers", "4", "--requests", QString::number(kCommands),
                "--timeout-ms", "5000"});
    ASSERT_TRUE(WaitFor([&] { return load.state() == QProcess::NotRunning; }, 200000)) << program->Said();
    const QByteArray result = load.readAllStandardOutput();
    std::printf("flood with MQTT publishing: %s}\n", result.left(result.indexOf(", \"latencies_us\"")).constData());
    EXPECT_TRUE(result.contains("\"lost\": 0,")) << result.toStdString();
    const bool all = WaitFor([&] { return watch.Count("quillon/lab-f/answer") >= kCommands; }, 120000);
    std::printf("answers that reached the subscriber at QoS 1: %lld of %d\n",
                static_cast<long long>(watch.Count("quillon/lab-f/answer")), kCommands);
    EXPECT_TRUE(all) << program->Said();
    EXPECT_EQ(program->CountLines(QStringLiteral("dropped")), 0) << program->Said();
}

// The device holds the line, the test answering for it. A request whose
// command gets no answer in time is told so, and the next request goes on
// whether the late answer ever comes or not; when it comes, after its
// requester was told, it never reaches the next requester.
TEST_F(Fleet, ARequestLeftUnansweredNeitherStopsTheNextNorGivesItItsAnswer)
{
    for (const bool lateAnswer : {true, false}) {
        SCOPED_TRACE(lateAnswer ? "the first answer comes late" : "the first answer never comes");
        PtyPair device;
        QTemporaryDir folder;
        const QString log = folder.filePath(QStringLiteral("traffic.log"));
        HeadlessQuillon program(Arguments(
            device.Path(),
            {"--name", "held", "--mqtt", broker.Url(), "--one-at-a-time", "--answer-timeout", "1500", "--log", log}));
        ASSERT_TRUE(program.WaitForLine(QStringLiteral("mqtt: connected to"), 10000)) << program.Said();
        QByteArray read;
        const auto deviceReads = [&](const QByteArray& command) {
            return WaitFor(
                [&] {
                    read += device.DeviceReads();
                    return read.contains(command);
                },
                15000);
        };
        // Four commands ahead of the requests, each waiting out its 1.5 s:
        // the first request is written 6 s on, after its requester's 4 s
        // are over (with 2 s for the requester to come); the second, 1.5 s
        // later, within its own 4 s from the first's deadline.
        for (const QByteArray command : {"U1\r", "U2\r", "U3\r", "U4\r"})
            controller.Send(command, port);
        ASSERT_TRUE(deviceReads("U1\r"));
        const auto request = [&](QProcess& requester, const char* command, const char* response) {
            requester.start(QStringLiteral("mosquitto_rr"),
                            {"-h", "127.0.0.1", "-p", QString::number(broker.Port()), "-V", "mqttv5", "-t",
                             "quillon/held/command", "-e", QString::fromLatin1(response), "-W", "30", "-m",
                             QString::fromLatin1(command)});
            ASSERT_TRUE(requester.waitForStarted());
        };
        QProcess first;
        QProcess second;
        request(first, "R1\r", "test/first");
        // The second is sent once the first has reached the bridge.
        ASSERT_TRUE(WaitFor([&] {
            QFile written(log);
            return written.open(QIODevice::ReadOnly) && written.readAll().contains("datagram in\tmqtt\t3\tR1");
        })) << program.Said();
        request(second, "R2\r", "test/second");

        ASSERT_TRUE(deviceReads("R1\r")) << program.Said();
        ASSERT_TRUE(WaitFor([&] { return first.state() == QProcess::NotRunning; }, 5000))
            << "the first requester was not told before its command was written";
        EXPECT_EQ(first.readAllStandardOutput().trimmed(), QByteArray()) << "the first requester got an answer";
        if (lateAnswer)
            device.DeviceWrites("!R1\r");
        ASSERT_TRUE(deviceReads("R2\r")) << "the next request was never written\n" << program.Said();
        device.DeviceWrites("!R2\r");
        ASSERT_TRUE(WaitFor([&] { return second.state() == QProcess::NotRunning; }, 10000));
        EXPECT_EQ(second.readAllStandardOutput().trimmed(), QByteArray("!R2"))
            << "the next requester got another's answer";
    }
}

}  // namespace
}  // namespace quillon::test

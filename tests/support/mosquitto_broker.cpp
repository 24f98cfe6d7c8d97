/*
 * Runs a real mosquitto broker and mosquitto_sub clients as child processes, so that tests can see
 * what reaches a subscriber. Start writes a fresh configuration from the port, TLS files and user
 * held in the broker, launches it and probes the port until it accepts. A MqttWatch then turns the
 * subscriber's output lines into messages, which WaitFor and Count read through Messages.
 */
#include "tests/support/mosquitto_broker.h"

#include "tests/support/headless_quillon.h"
#include "tests/support/wait.h"

#include <QFile>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

namespace quillon::test {

// The port is chosen once, here, so a broker stopped and started again comes back at the same Url.
MosquittoBroker::MosquittoBroker(std::optional<Tls> tls) : port_(FreeTcpPort()), tls_(std::move(tls))
{
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

void MosquittoBroker::RequireUser(const QByteArray& user, const QByteArray& password)
{
    user_ = user;
    password_ = password;
}

bool MosquittoBroker::WriteConfiguration()
{
    QFile config(folder_.filePath(QStringLiteral("mosquitto.conf")));
    if (!config.open(QIODevice::WriteOnly)) {
        ADD_FAILURE() << "the broker's configuration cannot be written: " << config.errorString().toStdString();
        return false;
    }
    // Run as root, it would become the user "mosquitto", who cannot read
    // the test's folder; it stays whoever started it.
    const passwd* self = getpwuid(geteuid());
    QByteArray text = "user " + QByteArray(self ? self->pw_name : "root")
        + "\n"
          "listener "
        + QByteArray::number(port_)
        + " 127.0.0.1\n"
          "persistence false\n"
          "max_queued_messages 0\n"
          "max_inflight_messages 0\n"
          "log_dest stderr\n"
          "log_type error\n"
          "log_type warning\n";
    if (tls_)
        text += "certfile " + tls_->certificate.toUtf8() + "\nkeyfile " + tls_->key.toUtf8() + '\n';
    // An empty user name means that RequireUser was not called, and anonymous clients are let in.
    if (user_.isEmpty()) {
        text += "allow_anonymous true\n";
    } else {
        const QString passwords = folder_.filePath(QStringLiteral("passwords"));
        QProcess hashing;
        hashing.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // With -c the password file is made anew at each Start, and -b takes the password from the
        // arguments instead of prompting for it.
        hashing.start(QStringLiteral("mosquitto_passwd"),
                      {"-c", "-b", passwords, QString::fromUtf8(user_), QString::fromUtf8(password_)});
        if (!hashing.waitForFinished(kDefaultDeadlineMs) || hashing.exitCode() != 0) {
            ADD_FAILURE() << "mosquitto_passwd did not make the password file";
            return false;
        }
        text += "allow_anonymous false\npassword_file " + passwords.toUtf8() + '\n';
    }
    // The text reaches the disk when config is destroyed on return, which is before Start launches
    // the broker that reads it.
    config.write(text);
    return true;
}

MosquittoBroker::~MosquittoBroker()
{
    Stop();
}

bool MosquittoBroker::Start()
{
    if (!WriteConfiguration())
        return false;
    process_.start(QStringLiteral(QUILLON_MOSQUITTO), {"-c", folder_.filePath(QStringLiteral("mosquitto.conf"))});
    if (!process_.waitForStarted(kDefaultDeadlineMs)) {
        ADD_FAILURE() << "mosquitto did not start: " << process_.errorString().toStdString();
        return false;
    }
    // Each attempt uses a new socket and gives up after 200 ms. A plain TCP connection is enough,
    // with TLS as well, since only listening is tested. The wait also ends if the process dies.
    const bool listening = quillon::test::WaitFor([this] {
        QTcpSocket probe;
        probe.connectToHost(QStringLiteral("127.0.0.1"), port_);
        return probe.waitForConnected(200) || process_.state() != QProcess::Running;
    });
    // The wait succeeds for a dead process too, so the state is checked again before the broker
    // counts as started.
    if (!listening || process_.state() != QProcess::Running) {
        ADD_FAILURE() << "mosquitto does not listen on port " << port_;
        return false;
    }
    return true;
}

void MosquittoBroker::Stop()
{
    EndProcess(process_);
}

QString MosquittoBroker::Url() const
{
    return QStringLiteral("%1://127.0.0.1:%2").arg(tls_ ? QStringLiteral("mqtts") : QStringLiteral("mqtt")).arg(port_);
}

MqttWatch::MqttWatch(const MosquittoBroker& broker, const QString& filter, Keep keep)
{
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Each message is printed as one line: topic, payload in hex, user properties. Hex keeps
    // newlines and spaces in a payload from being taken for separators.
    process_.start(QStringLiteral("mosquitto_sub"),
                   {"-h", "127.0.0.1", "-p", QString::number(broker.Port()), "-V", "mqttv5", "-q", "1", "-t", filter,
                    "-F", keep == Keep::Everything ? "%t %x %P" : "%t"});
    EXPECT_TRUE(process_.waitForStarted(kDefaultDeadlineMs)) << process_.errorString().toStdString();
}

MqttWatch::~MqttWatch()
{
    process_.kill();
    process_.waitForFinished(kDefaultDeadlineMs);
}

const std::vector<MqttSeen>& MqttWatch::Messages()
{
    pending_ += process_.readAllStandardOutput();
    qsizetype end;
    while ((end = pending_.indexOf('\n')) >= 0) {
        // "a/b 4F4B k:v m:n" becomes topic "a/b", payload "OK" and properties "k:v m:n". An empty
        // payload leaves an empty second field, so the properties keep their place. With topics
        // only, the missing fields read as empty.
        const QList<QByteArray> fields = pending_.left(end).split(' ');
        pending_.remove(0, end + 1);
        messages_.push_back({.topic = fields.value(0),
                             .payload = QByteArray::fromHex(fields.value(1)),
                             .properties = fields.mid(2).join(' ')});
    }
    return messages_;
}

std::optional<QByteArray> MqttWatch::WaitFor(const QByteArray& topic, const QByteArray& text, int deadlineMs)
{
    // Starting at 0 means that a message which came before the call also matches, and the oldest
    // match wins. The index is kept between polls, so each message is examined once, and it stays
    // valid when the vector grows.
    std::size_t seen = 0;
    std::optional<QByteArray> found;
    // The qualified name is needed because the member WaitFor hides the free function here.
    quillon::test::WaitFor(
        [&] {
            const auto& messages = Messages();
            for (; seen < messages.size() && !found; ++seen) {
                if (messages[seen].topic == topic && messages[seen].payload.contains(text))
                    found = messages[seen].payload;
            }
            return found.has_value();
        },
        deadlineMs);
    return found;
}

qsizetype MqttWatch::Count(const QByteArray& topic)
{
    // Counts what has arrived by now, without waiting; the call to Messages first takes in any new
    // output.
    return std::ranges::count_if(Messages(), [&](const MqttSeen& message) { return message.topic == topic; });
}

}  // namespace quillon::test

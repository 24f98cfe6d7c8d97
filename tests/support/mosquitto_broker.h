#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <optional>
#include <utility>
#include <vector>

namespace quillon::test {

// Debian's mosquitto on a loopback port of the test's own, with a
// configuration of its own: anonymous clients, nothing kept on disk (a
// broker started again has forgotten every retained message), and room
// for every message a slow subscriber has not taken yet. With TLS, its
// certificate and key, its clients checked against nothing. With a user
// required, only that user and password get in.
class MosquittoBroker {
public:
    struct Tls {
        QString certificate;
        QString key;
    };
    explicit MosquittoBroker(std::optional<Tls> tls = std::nullopt);
    ~MosquittoBroker();
    MosquittoBroker(const MosquittoBroker&) = delete;
    MosquittoBroker& operator=(const MosquittoBroker&) = delete;

    // Before Start: no anonymous clients, only this one.
    void RequireUser(const QByteArray& user, const QByteArray& password);
    // Starts it and waits until it takes connections; false (with the
    // reason as a test failure) when it does not.
    bool Start();
    void Stop();
    quint16 Port() const { return port_; }
    // mqtt://127.0.0.1:PORT, or mqtts:// with TLS.
    QString Url() const;

private:
    bool WriteConfiguration();

    QTemporaryDir folder_;
    quint16 port_;
    std::optional<Tls> tls_;
    QByteArray user_;
    QByteArray password_;
    QProcess process_;
};

// One message as a subscriber got it.
struct MqttSeen {
    QByteArray topic;
    QByteArray payload;
    // Its MQTT 5 user properties as "name:value", space-separated.
    QByteArray properties;
};

// mosquitto_sub on a topic filter (MQTT 5, QoS 1), each message kept as it
// arrives; only its topic when payloads are not asked for, as for a flood.
class MqttWatch {
public:
    enum class Keep { Everything, TopicsOnly };
    MqttWatch(const MosquittoBroker& broker, const QString& filter, Keep keep = Keep::Everything);
    ~MqttWatch();

    // The messages so far, oldest first.
    const std::vector<MqttSeen>& Messages();
    // Waits for a message on `topic` whose payload holds `text`; returns it.
    std::optional<QByteArray> WaitFor(const QByteArray& topic, const QByteArray& text, int deadlineMs = 10000);
    qsizetype Count(const QByteArray& topic);

private:
    QProcess process_;
    QByteArray pending_;
    std::vector<MqttSeen> messages_;
};

}  // namespace quillon::test

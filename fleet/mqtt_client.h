#pragma once

#include "fleet/broker_address.h"
#include "fleet/publish_queue.h"

#include "fleet/broker_files.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

struct mosquitto;
struct mosquitto_message;
struct mqtt5__property;

namespace quillon {

// How to reach and speak to a broker.
struct MqttSettings {
    BrokerAddress broker;
    // TLS: the CA to check the broker by (none: the system's), and a
    // certificate and key of the client's own if the broker asks for one.
    QString caFile {};
    QString certFile {};
    QString keyFile {};
    QString user {};
    QString password {};
    // Empty: the broker makes one up.
    QString clientId {};
    // Published by the broker, retained, should the client vanish without
    // a word; none when the topic is empty.
    QByteArray willTopic {};
    QByteArray willPayload {};
};

// One MQTT 5 client (Debian's libmosquitto) whose network work happens on
// a thread of the library's own: nothing here waits for the broker, not
// even for a host name to be looked up. It connects, and again after 1 s
// doubling to 30 s whenever the broker is lost; signals come on the
// owner's thread.
class MqttClient : public QObject {
    Q_OBJECT

public:
    // Messages handed to the library and not yet through: past this many,
    // the rest wait where their owner keeps them.
    static constexpr int kWindow = 100;

    explicit MqttClient(MqttSettings settings, QObject* parent = nullptr);
    // Leaves the broker; with `LeaveWith` first, the last word is said.
    ~MqttClient() override;
    MqttClient(const MqttClient&) = delete;
    MqttClient& operator=(const MqttClient&) = delete;

    // Empty, or why the client cannot be set up (a TLS file the library
    // refuses), in one line.
    QString Start();
    enum class Handed {
        Taken,
        // Not connected, or the window is full: try again on `connected` or
        // `published`.
        NotNow,
        // The library refuses it, and always would (a topic it cannot carry).
        Refused
    };
    Handed Publish(const MqttMessage& message);
    // Subscribed again on every connect.
    void Subscribe(const QByteArray& topic, int qos);
    bool Connected() const { return connected_; }
    bool WindowFull() const { return unacknowledged_.load(std::memory_order_relaxed) >= kWindow; }
    // What is left on the will's topic, retained, when the client ends:
    // the will with more said (when it left). Not connected, the broker
    // publishes the will itself.
    void LeaveWith(QByteArray lastWord) { lastWord_ = std::move(lastWord); }
    // Whether there are TLS files to read again.
    bool HasFiles() const;
    // As BrokerFiles::ReadAgain: the next connection uses them.
    QString ReadFilesAgain() { return files_.ReadAgain(); }
    const MqttSettings& Settings() const { return settings_; }

signals:
    void connected();
    // `why` in plain words.
    void disconnected(const QString& why);
    // A try to connect failed before the link was up (the port refused,
    // the host unreachable); the library tries again by itself.
    void notReached(const QString& why);
    // The library gave the link up for a reason it takes as final (a TLS
    // handshake that failed, credentials refused): it is tried again all
    // the same, every kLastRetryS, as files may be renewed meanwhile.
    void refused(const QString& why);
    void messageArrived(const quillon::MqttMessage& message);
    // A message handed over has gone through while the window was full:
    // there is room again.
    void published();

private:
    static void OnConnect(mosquitto*, void* self, int rc, int flags, const ::mqtt5__property* properties);
    static void OnDisconnect(mosquitto*, void* self, int rc, const ::mqtt5__property* properties);
    static void OnPublish(mosquitto*, void* self, int mid, int reason, const ::mqtt5__property* properties);
    static void OnMessage(mosquitto*, void* self, const ::mosquitto_message* message,
                          const ::mqtt5__property* properties);
    void SubscribeAll();
    // The library's loop, on a thread of its own.
    void RunLoop(const QByteArray& host, int port);

    MqttSettings settings_;
    BrokerFiles files_;
    mosquitto* client_ = nullptr;
    std::thread loop_;
    // Guards ended_, which ends the loop's thread when it waits to start
    // the library's loop again.
    std::mutex ending_;
    std::condition_variable wake_;
    bool ended_ = false;
    bool started_ = false;
    bool connected_ = false;
    QByteArray lastWord_;
    // Counted down on the library's thread as messages go through: a
    // signal for each would wake the owner's thread once a message.
    std::atomic<int> unacknowledged_ = 0;
    QList<QPair<QByteArray, int>> subscriptions_;
};

}  // namespace quillon

Q_DECLARE_METATYPE(quillon::MqttMessage)

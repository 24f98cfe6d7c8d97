#pragma once

#include "fleet/broker_address.h"
#include "fleet/publish_queue.h"

#include "fleet/broker_files.h"

#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>

#include <memory>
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

// One MQTT 5 client (Debian's libmosquitto) served by its owner's loop: a
// message goes out in the call that publishes it, and what the broker sends
// is read when its socket is ready, so that no thread of the library's own
// wakes twice for every message. Only connecting, which looks the host up
// and may wait on it, happens on a thread of its own: nothing here waits
// for the broker. It connects, and again after 1 s doubling to 30 s
// whenever the broker is lost; signals come on the owner's loop.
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
    bool WindowFull() const { return unacknowledged_ >= kWindow; }
    // What is left on the will's topic, retained, when the client ends:
    // the will with more said (when it left). Not connected, the broker
    // publishes the will itself.
    void LeaveWith(QByteArray lastWord) { lastWord_ = std::move(lastWord); }
    // Messages published between Gather and its Release leave in as few
    // segments as the socket allows, instead of one each: for a caller with
    // several to publish at once. Pairs may nest; the outermost releases.
    void Gather();
    void Release();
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
    // Half the window has gone through since a message found it full:
    // there is room again.
    void published();

private:
    struct Dialling;
    static void OnConnect(mosquitto*, void* self, int rc, int flags, const ::mqtt5__property* properties);
    static void OnDisconnect(mosquitto*, void* self, int rc, const ::mqtt5__property* properties);
    static void OnPublish(mosquitto*, void* self, int mid, int reason, const ::mqtt5__property* properties);
    static void OnMessage(mosquitto*, void* self, const ::mosquitto_message* message,
                          const ::mqtt5__property* properties);
    void SubscribeAll();
    // Connects (again) on a thread of its own; Dialled follows on this loop.
    void Dial();
    void Dialled(int rc, int error);
    // Dials again after `seconds`.
    void DialAfter(unsigned seconds);
    // After the library read, wrote or checked the link: what it could not
    // send yet waits for the socket, and a link it closed is dialled again.
    void Served(int rc);
    void Lost(int rc, const QString& why);
    void Unwatch();
    void Readable();
    void ReadGathered();

    MqttSettings settings_;
    BrokerFiles files_;
    mosquitto* client_ = nullptr;
    std::thread dialler_;
    std::shared_ptr<Dialling> dialling_;
    std::unique_ptr<QSocketNotifier> reader_;
    std::unique_ptr<QSocketNotifier> writer_;
    // Pings the broker when the link is quiet, and notices it gone.
    QTimer keepAlive_;
    QTimer redial_;
    QTimer acknowledgements_;
    unsigned nextDelayS_;
    bool started_ = false;
    bool connected_ = false;
    // Set by the library's callbacks as it closes the link: why.
    int lostRc_ = 0;
    QString lostErrno_;
    // The reason code of a CONNACK that refused the CONNECT.
    int connackRefusal_ = 0;
    QByteArray lastWord_;
    int unacknowledged_ = 0;
    bool roomAwaited_ = false;
    // The socket whose output is held until the outermost Release, and how
    // many Gathers are open.
    int gathering_ = -1;
    int gathers_ = 0;
    QList<QPair<QByteArray, int>> subscriptions_;
};

}  // namespace quillon

Q_DECLARE_METATYPE(quillon::MqttMessage)

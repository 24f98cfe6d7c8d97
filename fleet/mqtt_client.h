#pragma once

#include "fleet/broker_address.h"
#include "fleet/broker_files.h"
#include "fleet/mqtt_packets.h"
#include "fleet/publish_queue.h"
#include "platform/stream_connection.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <deque>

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

// One MQTT 5 client on its owner's loop, speaking the protocol itself on
// the same connections the bridge dials: a message goes out in the call
// that publishes it (several gathered go out in one write), and what the
// broker sends is read as it comes, all of it in one read. Nothing here
// waits for the broker: the host is looked up and connected to without
// waiting. It connects, and again after 1 s doubling to 30 s whenever the
// broker is lost. Messages the broker had not acknowledged when the link
// was lost are published again on the next one, so that each reaches it at
// least once.
class MqttClient : public QObject {
    Q_OBJECT

public:
    // QoS 1 messages sent and not yet acknowledged: past this many (or
    // fewer, where the broker says so), the rest wait where their owner
    // keeps them.
    static constexpr int kWindow = 100;
    // The largest packet taken from the broker: a status, a command or a
    // fleet's list is far smaller, and a broker sends none larger.
    static constexpr std::uint32_t kMaximumPacketBytes = 1 << 20;
    // Bytes written and not yet taken by the system past which QoS 0
    // messages wait where their owner keeps them.
    static constexpr qsizetype kBacklogBytes = 1 << 20;

    explicit MqttClient(MqttSettings settings, QObject* parent = nullptr);
    // Leaves the broker; with `LeaveWith` first, the last word is said.
    ~MqttClient() override;
    MqttClient(const MqttClient&) = delete;
    MqttClient& operator=(const MqttClient&) = delete;

    // Empty, or why the client cannot be set up (a TLS file that cannot be
    // used), in one line.
    QString Start();
    enum class Handed {
        Taken,
        // Not connected, or the window is full: try again on `connected` or
        // `published`.
        NotNow,
        // MQTT cannot carry it, and never would (a topic with a wildcard, a
        // message larger than the broker takes).
        Refused
    };
    Handed Publish(const MqttMessage& message);
    // Subscribed again on every connect.
    void Subscribe(const QByteArray& topic, int qos);
    bool Connected() const { return phase_ == Phase::Connected; }
    // Connected to the broker's port, its answer to the connection awaited.
    bool Answering() const { return phase_ == Phase::Connecting; }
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
    // As BrokerFiles::ReadAgain: the next connection uses them, and the
    // one open keeps its own.
    QString ReadFilesAgain() { return files_.ReadAgain(); }
    const MqttSettings& Settings() const { return settings_; }

signals:
    void connected();
    // `why` in plain words.
    void disconnected(const QString& why);
    // A try to connect failed before the link was up (the port refused,
    // the host unreachable, the broker silent); it is tried again on the
    // backoff.
    void notReached(const QString& why);
    // The link was given up for a reason trying again at once would only
    // repeat (a TLS handshake that failed, credentials refused): it is
    // tried again all the same every 30 s, as files may be renewed
    // meanwhile.
    void refused(const QString& why);
    void messageArrived(const quillon::MqttMessage& message);
    // Half the window has gone through since a message found it full:
    // there is room again.
    void published();

private:
    // A QoS 1 message sent that the broker has not acknowledged yet.
    struct Unacknowledged {
        std::uint16_t id;
        MqttMessage message;
    };
    enum class Phase { Idle, Dialling, Connecting, Connected };
    // How a link ended, and so what is told and when the next try is.
    enum class Ending { Unreached, Refused, Lost };

    void Dial();
    void Linked();
    void Arrived(QByteArrayView bytes);
    // False once the packet ended the link.
    bool Handle(const mqtt::Packet& packet);
    void Connacked(const mqtt::Connack& connack);
    void Acknowledged(std::uint16_t id);
    void Delivered(const mqtt::Publish& publish);
    void Tick();
    void PublishAgain();
    // Sends `message` at once, numbered when it wants acknowledging.
    void Send(MqttMessage message);
    void Write(const QByteArray& packet);
    std::uint16_t NextId();
    // Ends the link, tells `why` as `ending` asks, and dials again after
    // the wait that goes with it.
    void End(Ending ending, const QString& why);
    void DialAfter(unsigned seconds);
    void Unlink();
    // Tells `published` once there is room again for a caller that found
    // none.
    void SayRoom();

    MqttSettings settings_;
    BrokerFiles files_;
    Phase phase_ = Phase::Idle;
    QPointer<StreamConnection> link_;
    mqtt::PacketReader reader_ {kMaximumPacketBytes};
    std::deque<Unacknowledged> inflight_;
    // Those a lost link left unacknowledged, published again, in their
    // order, before anything new.
    std::deque<MqttMessage> again_;
    std::uint16_t lastId_ = 0;
    // How many unacknowledged messages the broker takes, and the largest
    // packet and QoS it takes, from its CONNACK.
    qsizetype window_ = kWindow;
    std::uint32_t brokerMaximumBytes_ = 0;
    int maximumQos_ = 1;
    bool retainAvailable_ = true;
    int keepAliveS_;
    // Keepalive: the ticks since the link last carried something each
    // way, and whether a PINGREQ awaits its answer.
    int quietOutTicks_ = 0;
    int quietInTicks_ = 0;
    bool pinged_ = false;
    bool sent_ = false;
    bool received_ = false;
    QTimer keepAlive_;
    QTimer connackDeadline_;
    QTimer redial_;
    QTimer acknowledgements_;
    unsigned nextDelayS_;
    QByteArray lastWord_;
    bool roomAwaited_ = false;
    // What is written between the outermost Gather and its Release.
    QByteArray gathered_;
    int gathers_ = 0;
    QList<QPair<QByteArray, int>> subscriptions_;
};

}  // namespace quillon

Q_DECLARE_METATYPE(quillon::MqttMessage)

#pragma once

#include "bridge/bridge_thread.h"
#include "fleet/mqtt_client.h"
#include "fleet/publish_queue.h"
#include "fleet/status_pace.h"
#include "platform/line_settings.h"
#include "traffic/status_report.h"

#include <QJsonObject>
#include <QObject>
#include <QTimer>

#include <deque>
#include <functional>
#include <optional>

namespace quillon {

// What an instance shows of itself on the broker, and takes from it.
struct PresenceConfig {
    MqttSettings mqtt;
    // Topics are PREFIX/NAME/status, answer, command and events.
    QByteArray prefix;
    QByteArray name;
    int qos = 1;
    bool events = false;
    QString dialect;
    LineSettings line;
    // How long a command from the broker may wait for its answer before
    // its requester is told there was none and the next goes out.
    int answerDeadlineMs = 3000;
};

// One instance on the broker: its status retained (the will says offline
// should it vanish), every answer, every event if asked, and commands
// taken from the broker one at a time with their answers sent back where
// the requester asked (MQTT 5 request and response). The bridge never
// waits for any of it: this lives on the front end's thread, takes the
// bridge's events in batches like any observer, and what cannot be
// published yet waits in a bounded queue.
class BrokerPresence : public QObject {
    Q_OBJECT

public:
    static constexpr qsizetype kMaxWaitingRequests = 1000;
    // A change of status goes out within this of the pace allowing it.
    static constexpr int kStatusTickMs = 250;
    static constexpr int kUnreachedMs = 10000;

    // `status` gives the instance's status as --status --json does.
    BrokerPresence(BridgeThread& bridge, PresenceConfig config, std::function<QJsonObject()> status,
                   QObject* parent = nullptr);
    ~BrokerPresence() override;

    // Empty, or why the link cannot be set up, in one line; connecting
    // happens after, and goes on until it succeeds.
    QString Start();
    BrokerLinkState State() const;
    // Whether the link has TLS files of its own.
    bool HasFiles() const { return client_.HasFiles(); }
    // As MqttClient::ReadFilesAgain.
    QString ReadFilesAgain() { return client_.ReadFilesAgain(); }

signals:
    // A change worth a line in the log: connected, lost, messages dropped.
    void told(const QString& note);

private:
    void Take(const TrafficBatch& batch);
    void Answered(const TrafficEvent& event, QByteArrayView answer);
    void RequestArrived(const MqttMessage& request);
    void NextRequest();
    void RequestTimedOut();
    void Reply(const MqttMessage& request, const QByteArray& payload, QList<QPair<QByteArray, QByteArray>> properties);
    void PublishStatus(bool evenUnchanged);
    void Queue(MqttMessage message);
    void Pump();
    QByteArray Topic(const char* leaf) const;

    BridgeThread& bridge_;
    PresenceConfig config_;
    std::function<QJsonObject()> status_;
    MqttClient client_;
    PublishQueue queue_;
    QByteArray lastStatus_;
    StatusPace statusPace_;
    QTimer statusTimer_;
    std::deque<MqttMessage> requests_;
    std::optional<MqttMessage> current_;
    // The number the current request's command got on the line; 0 until
    // the bridge has told it.
    quint64 currentId_ = 0;
    QTimer requestDeadline_;
    qint64 droppedTold_ = 0;
    QString lastRefusal_;
    qint64 droppedRequests_ = 0;
    // What every answer's message repeats, made once: answers come in
    // thousands a second, mostly from one controller.
    QByteArray answerTopic_;
    QByteArray dialect_;
    struct Controller {
        Peer peer;
        QString name;
        QByteArray text;
    };
    std::optional<Controller> lastController_;
    const QByteArray& ControllerText(const TrafficEvent& event);
};

}  // namespace quillon

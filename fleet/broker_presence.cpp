#include "fleet/broker_presence.h"

#include "forwarding/limits.h"
#include "traffic/event_json.h"
#include "traffic/traffic_text.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonDocument>

namespace quillon {

namespace {

const QByteArray kOffline = R"({"state":"offline"})";

std::function<qint64()> MonotonicMs()
{
    QElapsedTimer started;
    started.start();
    return [started] { return started.elapsed(); };
}

}  // namespace

BrokerPresence::BrokerPresence(BridgeThread& bridge, PresenceConfig config, std::function<QJsonObject()> status,
                               QObject* parent)
    : QObject(parent), bridge_(bridge), config_(std::move(config)), status_(std::move(status)), client_([this] {
          MqttSettings settings = config_.mqtt;
          settings.willTopic = Topic("status");
          settings.willPayload = kOffline;
          return settings;
      }()),
      statusPace_(MonotonicMs()), answerTopic_(Topic("answer")), dialect_(config_.dialect.toUtf8())
{
    statusTimer_.setInterval(kStatusTickMs);
    connect(&statusTimer_, &QTimer::timeout, this, [this] { PublishStatus(false); });
    requestDeadline_.setSingleShot(true);
    connect(&requestDeadline_, &QTimer::timeout, this, &BrokerPresence::RequestTimedOut);
    connect(&client_, &MqttClient::connected, this, [this] {
        emit told(QStringLiteral("mqtt: connected to %1 as %2")
                      .arg(config_.mqtt.broker.ToString(), QString::fromUtf8(config_.name)));
        lastRefusal_.clear();
        // Whatever the broker kept of us may be stale, or the will's.
        PublishStatus(true);
        Pump();
    });
    connect(&client_, &MqttClient::disconnected, this, [this](const QString& why) {
        emit told(QStringLiteral("mqtt: %1 lost: %2; connecting again, every 1 s doubling to 30 s")
                      .arg(config_.mqtt.broker.ToString(), why));
    });
    // A refusal that goes on (a certificate the broker does not take) is
    // told once, not at every try.
    connect(&client_, &MqttClient::refused, this, [this](const QString& why) {
        if (why == lastRefusal_)
            return;
        lastRefusal_ = why;
        emit told(QStringLiteral("mqtt: %1 refused: %2; trying again every 30 s, while the bridge goes on without it")
                      .arg(config_.mqtt.broker.ToString(), why));
    });
    connect(&client_, &MqttClient::published, this, &BrokerPresence::Pump);
    connect(&client_, &MqttClient::messageArrived, this, &BrokerPresence::RequestArrived);
}

// Leaving, offline is left retained as the will would leave it, with when:
// a list of the fleet can then say how long it has been away.
BrokerPresence::~BrokerPresence()
{
    client_.LeaveWith(
        QJsonDocument(
            QJsonObject {{"state", "offline"}, {"since", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)}})
            .toJson(QJsonDocument::Compact));
}

QByteArray BrokerPresence::Topic(const char* leaf) const
{
    return config_.prefix + '/' + config_.name + '/' + leaf;
}

QString BrokerPresence::Start()
{
    if (const QString problem = client_.Start(); !problem.isEmpty())
        return problem;
    client_.Subscribe(Topic("command"), config_.qos);
    bridge_.Observe(config_.events ? TrafficDetail::Every : TrafficDetail::Answers, this, &BrokerPresence::Take);
    statusTimer_.start();
    // The library tells of a connect that failed no more than of one that
    // is still trying: a broker out of reach is told once, after a while.
    QTimer::singleShot(kUnreachedMs, this, [this] {
        if (!client_.Connected() && lastRefusal_.isEmpty())
            emit told(QStringLiteral("mqtt: %1 not reached within %2 s; trying again, every 1 s doubling to 30 s, "
                                     "while the bridge goes on without it")
                          .arg(config_.mqtt.broker.ToString())
                          .arg(kUnreachedMs / 1000));
    });
    return {};
}

BrokerLinkState BrokerPresence::State() const
{
    return {.broker = config_.mqtt.broker.ToString(),
            .connected = client_.Connected(),
            .waiting = queue_.Size(),
            .dropped = queue_.Dropped() + droppedRequests_};
}

void BrokerPresence::Take(const TrafficBatch& batch)
{
    // Several messages from one batch leave together; one alone, at once.
    qsizetype messages = 0;
    for (qsizetype i = 0; i < batch.size() && messages < 2; ++i)
        messages += config_.events || batch.Header(i).kind == TrafficEvent::Kind::AnswerSent ? 1 : 0;
    const bool gathered = messages > 1;
    if (gathered)
        client_.Gather();
    for (qsizetype i = 0; i < batch.size(); ++i) {
        const TrafficEvent& event = batch.Header(i);
        if (event.kind == TrafficEvent::Kind::DatagramReceived && event.peer == Peer::Broker() && current_
            && currentId_ == 0)
            currentId_ = event.commandId;
        if (event.kind == TrafficEvent::Kind::AnswerSent)
            Answered(event, batch.Bytes(i));
        if (config_.events) {
            Queue({.topic = Topic("events"),
                   .payload = QJsonDocument(EventJson(batch.Event(i), config_.line)).toJson(QJsonDocument::Compact),
                   .qos = config_.qos});
        }
    }
    if (gathered)
        client_.Release();
}

void BrokerPresence::Answered(const TrafficEvent& event, QByteArrayView answer)
{
    MqttMessage message {.topic = answerTopic_,
                         .payload = answer.toByteArray(),
                         .qos = config_.qos,
                         .userProperties = {{"controller", ControllerText(event)}, {"dialect", dialect_}}};
    // Only the answer to the request's own command is its answer: with
    // other controllers on the line and answers going to the latest one,
    // an earlier command's may come this way too.
    if (event.peer == Peer::Broker() && current_ && currentId_ != 0 && event.commandId == currentId_) {
        if (!current_->responseTopic.isEmpty()) {
            message.topic = current_->responseTopic;
            message.correlation = current_->correlation;
        }
        requestDeadline_.stop();
        NextRequest();
    }
    Queue(std::move(message));
}

// A command the broker kept (published with retain) would be written to
// the device again at every reconnect, long after whoever sent it has
// gone: only commands sent now are taken.
void BrokerPresence::RequestArrived(const MqttMessage& request)
{
    if (request.retained) {
        emit told(QStringLiteral("mqtt: a retained command on %1 was not written: the broker would give it again at "
                                 "every connect; publish commands without retain, and clear it with an empty "
                                 "retained message")
                      .arg(QString::fromUtf8(request.topic)));
        return;
    }
    // No controller can send more in one datagram: a line is no place for
    // a megabyte that a broker would carry.
    if (request.payload.size() > kMaxDatagramBytes) {
        const QString why = QStringLiteral("a command of %1 bytes on %2 was not written: commands are at most %3 bytes")
                                .arg(request.payload.size())
                                .arg(QString::fromUtf8(request.topic))
                                .arg(kMaxDatagramBytes);
        emit told(QStringLiteral("mqtt: ") + why);
        Reply(request, {}, {{"failure", why.toUtf8()}});
        return;
    }
    if (qsizetype(requests_.size()) >= kMaxWaitingRequests) {
        requests_.pop_front();
        ++droppedRequests_;
    }
    requests_.push_back(request);
    if (!current_)
        NextRequest();
}

void BrokerPresence::NextRequest()
{
    current_.reset();
    currentId_ = 0;
    if (requests_.empty())
        return;
    current_ = std::move(requests_.front());
    requests_.pop_front();
    bridge_.SendFromBroker(current_->payload);
    requestDeadline_.start(config_.answerDeadlineMs);
}

// A requester waiting on a response topic hears that no answer came,
// rather than waiting for ever.
void BrokerPresence::RequestTimedOut()
{
    if (current_)
        Reply(*current_, {},
              {{"failure", QStringLiteral("no answer within %1 ms").arg(config_.answerDeadlineMs).toUtf8()}});
    NextRequest();
}

// To the request's response topic with its correlation data; a requester
// without one is not waiting.
void BrokerPresence::Reply(const MqttMessage& request, const QByteArray& payload,
                           QList<QPair<QByteArray, QByteArray>> properties)
{
    if (request.responseTopic.isEmpty())
        return;
    properties.append({"dialect", config_.dialect.toUtf8()});
    Queue({.topic = request.responseTopic,
           .payload = payload,
           .qos = config_.qos,
           .correlation = request.correlation,
           .userProperties = std::move(properties)});
}

// On a new connection the status goes whatever the pace: the broker may
// hold the will's "offline" in its place.
void BrokerPresence::PublishStatus(bool evenUnchanged)
{
    if (evenUnchanged || statusPace_.Due()) {
        const QByteArray status = QJsonDocument(status_()).toJson(QJsonDocument::Compact);
        if (status != lastStatus_ || evenUnchanged) {
            lastStatus_ = status;
            statusPace_.Published();
            Queue({.topic = Topic("status"), .payload = status, .retained = true, .qos = config_.qos});
        }
    }
    if (const qint64 dropped = State().dropped; dropped != droppedTold_) {
        emit told(QStringLiteral("mqtt: %1 messages dropped so far: the broker is away or slower than the line")
                      .arg(dropped));
        droppedTold_ = dropped;
    }
}

const QByteArray& BrokerPresence::ControllerText(const TrafficEvent& event)
{
    if (!lastController_ || lastController_->peer != event.peer || lastController_->name != event.text)
        lastController_ = Controller {.peer = event.peer, .name = event.text, .text = PeerText(event).toUtf8()};
    return lastController_->text;
}

void BrokerPresence::Queue(MqttMessage message)
{
    queue_.Push(std::move(message));
    Pump();
}

void BrokerPresence::Pump()
{
    const bool gathered = queue_.Size() > 1;
    if (gathered)
        client_.Gather();
    while (!queue_.Empty()) {
        const MqttClient::Handed handed = client_.Publish(queue_.Front());
        if (handed == MqttClient::Handed::NotNow)
            break;
        queue_.Pop();
    }
    if (gathered)
        client_.Release();
}

}  // namespace quillon

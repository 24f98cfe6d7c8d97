#include "fleet/mqtt_client.h"

#include "platform/plain_stream.h"
#include "platform/tls_stream.h"

#include <algorithm>
#include <utility>

namespace quillon {

namespace {

constexpr int kKeepAliveS = 30;
// Often enough for a ping to go out within a tenth of the keepalive, and a
// broker gone to be noticed as soon as the keepalive allows.
constexpr int kKeepAliveCheckMs = 2000;
// A burst of acknowledgements is through well within this.
constexpr int kAcknowledgementsGatherMs = 1;
constexpr unsigned kFirstRetryS = 1;
constexpr unsigned kLastRetryS = 30;
// What MQTT can carry: a field's length is two bytes, and a packet's at
// most 256 MB; a message far below that is refused long before.
constexpr qsizetype kLargestField = 65535;
constexpr qsizetype kLargestPayload = qsizetype(128) << 20;
// Written and not taken past this, the broker has stopped reading: the
// link is given up rather than memory.
constexpr qsizetype kStalledBytes = qsizetype(64) << 20;

QString TlsRefusal(const QString& reason)
{
    return QStringLiteral("the TLS handshake failed (%1): a broker that speaks plain MQTT on that port wants "
                          "mqtt://, not mqtts://; otherwise check --mqtt-ca, --mqtt-cert and --mqtt-key")
        .arg(reason);
}

// CONNACK reason codes the broker gives for a passing state (it is busy,
// down for maintenance, taking too many connections): tried again on the
// usual backoff. Any other refusal of the CONNECT is final.
bool Passing(std::uint8_t reason)
{
    switch (reason) {
    case mqtt::reason::kServerUnavailable:
    case mqtt::reason::kServerBusy:
    case mqtt::reason::kQuotaExceeded:
    case mqtt::reason::kConnectionRateExceeded: return true;
    default: return false;
    }
}

// The broker's words after the standard's, where it gave some.
QString WithReason(std::uint8_t code, const QByteArray& said)
{
    QString text = QString::fromUtf8(mqtt::Reason(code));
    if (!said.isEmpty())
        text += QStringLiteral(" (%1)").arg(QString::fromUtf8(said));
    return text;
}

QString ConnackText(const mqtt::Connack& connack)
{
    if (connack.reasonCode == mqtt::reason::kBadUserNameOrPassword
        || connack.reasonCode == mqtt::reason::kNotAuthorized)
        return QStringLiteral("the broker refused the credentials (check --mqtt-credentials)");
    // A broker of MQTT 3.1.1 answers version 5 with a code of its own
    // version: 1, the protocol's version refused.
    if (connack.reasonCode < 0x80)
        return QStringLiteral("the broker does not speak MQTT 5 (it answered with code %1); Quillon needs a broker "
                              "of MQTT 5, as mosquitto 1.6 and later are")
            .arg(connack.reasonCode);
    return QStringLiteral("the broker refused the connection: %1")
        .arg(WithReason(connack.reasonCode, connack.reasonString));
}

}  // namespace

MqttClient::MqttClient(MqttSettings settings, QObject* parent)
    : QObject(parent), settings_(std::move(settings)), keepAliveS_(kKeepAliveS), nextDelayS_(kFirstRetryS)
{
    qRegisterMetaType<MqttMessage>();
    keepAlive_.setInterval(kKeepAliveCheckMs);
    keepAlive_.setTimerType(Qt::VeryCoarseTimer);
    connect(&keepAlive_, &QTimer::timeout, this, &MqttClient::Tick);
    connackDeadline_.setSingleShot(true);
    connect(&connackDeadline_, &QTimer::timeout, this, [this] {
        End(Ending::Unreached,
            QStringLiteral("the broker took the connection but did not answer it within %1 s").arg(keepAliveS_));
    });
    redial_.setSingleShot(true);
    connect(&redial_, &QTimer::timeout, this, &MqttClient::Dial);
    acknowledgements_.setSingleShot(true);
    acknowledgements_.setTimerType(Qt::PreciseTimer);
    acknowledgements_.setInterval(kAcknowledgementsGatherMs);
    connect(&acknowledgements_, &QTimer::timeout, this, [this] {
        if (link_)
            link_->PauseReading(false);
    });
}

MqttClient::~MqttClient()
{
    // Its owner is being taken apart: nothing is told from here on.
    blockSignals(true);
    if (Connected()) {
        gathers_ = 0;
        // Sent before the goodbye, on the same connection: the broker has it
        // before it hears the client leave. A client that says its last word
        // leaves normally, and the broker keeps the will; one that says none
        // asks the broker for its will.
        if (!lastWord_.isEmpty())
            Send({.topic = settings_.willTopic, .payload = lastWord_, .retained = retainAvailable_, .qos = 1});
        Write(mqtt::MakeDisconnect(lastWord_.isEmpty() && !settings_.willTopic.isEmpty()
                                       ? mqtt::reason::kDisconnectWithWill
                                       : mqtt::reason::kSuccess));
        // Leaving, the goodbye is handed to the system at once or not at
        // all: a broker that takes nothing does not hold up a service being
        // stopped.
        if (link_)
            link_->Flush();
    }
    Unlink();
}

QString MqttClient::Start()
{
    if (!settings_.willTopic.isEmpty() && !mqtt::PublishableTopic(settings_.willTopic))
        return QStringLiteral("the MQTT will cannot be set: %1 is no topic a message can be published on")
            .arg(QString::fromUtf8(settings_.willTopic));
    if (settings_.broker.tls)
        if (const QString problem = files_.Take(settings_.caFile, settings_.certFile, settings_.keyFile);
            !problem.isEmpty())
            return problem;
    Dial();
    return {};
}

// The host is looked up, and connected to, without waiting; Linked follows
// once the connection (and with TLS its handshake) is made.
void MqttClient::Dial()
{
    Unlink();
    phase_ = Phase::Dialling;
    StreamConnection* link = settings_.broker.tls
        ? static_cast<StreamConnection*>(
            TlsStream::Dialled(settings_.broker.host, quint16(settings_.broker.port), files_.Configuration(), this))
        : PlainStream::Dialled(settings_.broker.host, quint16(settings_.broker.port), this);
    link_ = link;
    // A link given up may still be inside one of its calls: only the
    // current one is heard.
    link->OnReady = [this, link] {
        if (link_ == link)
            Linked();
    };
    link->OnBytes = [this, link](QByteArrayView bytes) {
        if (link_ == link)
            Arrived(bytes);
    };
    link->OnSent = [this, link] {
        if (link_ == link)
            SayRoom();
    };
    link->OnClosed = [this, link](const QString& reason, bool) {
        if (link_ != link)
            return;
        if (phase_ == Phase::Connected)
            End(Ending::Lost, QStringLiteral("the connection was lost"));
        else if (phase_ == Phase::Connecting)
            End(Ending::Unreached, QStringLiteral("the broker closed the connection without answering it"));
        else if (const auto* tls = qobject_cast<const TlsStream*>(link); tls && tls->Reached())
            End(Ending::Refused, TlsRefusal(reason));
        else
            End(Ending::Unreached, reason);
    };
}

void MqttClient::Linked()
{
    phase_ = Phase::Connecting;
    keepAliveS_ = kKeepAliveS;
    Write(mqtt::MakeConnect({.clientId = settings_.clientId.toUtf8(),
                             .keepAliveS = std::uint16_t(kKeepAliveS),
                             .user = settings_.user.toUtf8(),
                             .password = settings_.password.toUtf8(),
                             .hasPassword = !settings_.user.isEmpty() && !settings_.password.isEmpty(),
                             .willTopic = settings_.willTopic,
                             .willPayload = settings_.willPayload,
                             .maximumPacketBytes = kMaximumPacketBytes}));
    connackDeadline_.start(keepAliveS_ * 1000);
}

// While answers stream out, the broker acknowledges them one by one, and
// reading each as it comes wakes this loop at every other answer: once
// more than one awaits its acknowledgement, reading rests a moment after
// each read, and the next read takes all that came meanwhile.
void MqttClient::Arrived(QByteArrayView bytes)
{
    received_ = true;
    reader_.Take(bytes);
    const QPointer<StreamConnection> link = link_;
    mqtt::Packet packet;
    while (link_ && link_ == link) {
        switch (reader_.Read(packet)) {
        case mqtt::PacketReader::Next::Packet:
            if (!Handle(packet))
                return;
            continue;
        case mqtt::PacketReader::Next::NeedMore: break;
        case mqtt::PacketReader::Next::Malformed:
            Write(mqtt::MakeDisconnect(mqtt::reason::kMalformed));
            End(Ending::Refused,
                QStringLiteral("the broker sent what is not MQTT: is an MQTT broker on %1:%2?")
                    .arg(settings_.broker.host)
                    .arg(settings_.broker.port));
            return;
        case mqtt::PacketReader::Next::TooLarge:
            Write(mqtt::MakeDisconnect(mqtt::reason::kPacketTooLarge));
            End(Ending::Lost,
                QStringLiteral("the broker sent a packet larger than the %1 bytes this client takes")
                    .arg(kMaximumPacketBytes));
            return;
        }
        break;
    }
    if (link_ && link_ == link && inflight_.size() > 1 && !acknowledgements_.isActive()) {
        link_->PauseReading(true);
        acknowledgements_.start();
    }
}

bool MqttClient::Handle(const mqtt::Packet& packet)
{
    const auto malformed = [this](const char* what) {
        Write(mqtt::MakeDisconnect(mqtt::reason::kMalformed));
        End(Ending::Refused, QStringLiteral("the broker sent a malformed %1").arg(QLatin1StringView(what)));
        return false;
    };
    const bool connected = phase_ == Phase::Connected;
    switch (packet.type) {
    case mqtt::Type::Connack:
        if (phase_ != Phase::Connecting)
            break;
        if (const std::optional<mqtt::Connack> connack = mqtt::ReadConnack(packet)) {
            Connacked(*connack);
            return Connected();
        }
        return malformed("CONNACK");
    case mqtt::Type::Publish:
        if (!connected)
            break;
        if (const std::optional<mqtt::Publish> publish = mqtt::ReadPublish(packet)) {
            Delivered(*publish);
            return true;
        }
        return malformed("PUBLISH");
    case mqtt::Type::Puback:
        if (!connected)
            break;
        if (const std::optional<mqtt::Acknowledgement> acknowledgement = mqtt::ReadPuback(packet)) {
            Acknowledged(acknowledgement->id);
            return true;
        }
        return malformed("PUBACK");
    case mqtt::Type::Suback:
        if (!connected)
            break;
        return true;
    case mqtt::Type::Pingresp:
        if (!connected)
            break;
        pinged_ = false;
        return true;
    case mqtt::Type::Disconnect:
        if (const std::optional<mqtt::Disconnect> disconnect = mqtt::ReadDisconnect(packet)) {
            End(Ending::Lost,
                QStringLiteral("the broker ended the connection: %1")
                    .arg(WithReason(disconnect->reasonCode, disconnect->reasonString)));
            return false;
        }
        return malformed("DISCONNECT");
    default: break;
    }
    Write(mqtt::MakeDisconnect(mqtt::reason::kProtocolError));
    // Before the CONNACK, what came is most likely no MQTT at all: another
    // server on the port.
    End(Ending::Refused,
        connected
            ? QStringLiteral("the broker sent a packet of type %1 that MQTT does not allow here").arg(int(packet.type))
            : QStringLiteral("what came back is not MQTT's answer to a connection: is an MQTT broker on %1:%2?")
                  .arg(settings_.broker.host)
                  .arg(settings_.broker.port));
    return false;
}

void MqttClient::Connacked(const mqtt::Connack& connack)
{
    connackDeadline_.stop();
    if (connack.reasonCode != mqtt::reason::kSuccess) {
        End(Passing(connack.reasonCode) ? Ending::Unreached : Ending::Refused, ConnackText(connack));
        return;
    }
    phase_ = Phase::Connected;
    window_ = std::min<qsizetype>(kWindow, connack.receiveMaximum);
    brokerMaximumBytes_ = connack.maximumPacketBytes;
    maximumQos_ = std::min<int>(1, connack.maximumQos);
    retainAvailable_ = connack.retainAvailable;
    if (connack.serverKeepAliveS)
        keepAliveS_ = *connack.serverKeepAliveS;
    nextDelayS_ = kFirstRetryS;
    quietInTicks_ = quietOutTicks_ = 0;
    pinged_ = false;
    keepAlive_.start();
    for (const auto& [topic, qos] : subscriptions_)
        Write(mqtt::MakeSubscribe(NextId(), topic, std::min(qos, maximumQos_)));
    PublishAgain();
    emit connected();
}

void MqttClient::Acknowledged(std::uint16_t id)
{
    const auto acknowledged =
        std::find_if(inflight_.begin(), inflight_.end(), [id](const Unacknowledged& sent) { return sent.id == id; });
    if (acknowledged == inflight_.end())
        return;
    inflight_.erase(acknowledged);
    PublishAgain();
    SayRoom();
}

void MqttClient::Delivered(const mqtt::Publish& publish)
{
    if (publish.message.qos > 0)
        Write(mqtt::MakePuback(publish.id));
    emit messageArrived(publish.message);
}

void MqttClient::Tick()
{
    quietOutTicks_ = std::exchange(sent_, false) ? 0 : quietOutTicks_ + 1;
    quietInTicks_ = std::exchange(received_, false) ? 0 : quietInTicks_ + 1;
    if (phase_ != Phase::Connected || keepAliveS_ == 0)
        return;
    const int keepAliveMs = keepAliveS_ * 1000;
    // A broker answers a ping at once: one that has said nothing for half
    // the keepalive past it is gone, as a cable pulled leaves it.
    if (quietInTicks_ * kKeepAliveCheckMs >= keepAliveMs * 3 / 2) {
        End(Ending::Lost, QStringLiteral("the broker answered nothing for %1 s").arg(keepAliveMs * 3 / 2000));
        return;
    }
    if (!pinged_
        && (quietOutTicks_ * kKeepAliveCheckMs >= keepAliveMs || quietInTicks_ * kKeepAliveCheckMs >= keepAliveMs)) {
        pinged_ = true;
        Write(mqtt::MakePingreq());
    }
}

std::uint16_t MqttClient::NextId()
{
    const auto used = [this](std::uint16_t id) {
        return std::any_of(inflight_.begin(), inflight_.end(),
                           [id](const Unacknowledged& sent) { return sent.id == id; });
    };
    do
        ++lastId_;
    while (lastId_ == 0 || used(lastId_));
    return lastId_;
}

void MqttClient::Write(const QByteArray& packet)
{
    if (!link_)
        return;
    sent_ = true;
    if (gathers_ > 0) {
        gathered_.append(packet);
        return;
    }
    if (!link_->Send(packet, kStalledBytes))
        End(Ending::Lost, QStringLiteral("the broker stopped reading"));
}

void MqttClient::Send(MqttMessage message)
{
    message.qos = std::min(message.qos, maximumQos_);
    message.retained = message.retained && retainAvailable_;
    const std::uint16_t id = message.qos > 0 ? NextId() : 0;
    Write(mqtt::MakePublish(message, id));
    if (message.qos > 0)
        inflight_.push_back({id, std::move(message)});
}

void MqttClient::PublishAgain()
{
    while (!again_.empty() && qsizetype(inflight_.size()) < window_ && Connected()) {
        MqttMessage message = std::move(again_.front());
        again_.pop_front();
        Send(std::move(message));
    }
}

MqttClient::Handed MqttClient::Publish(const MqttMessage& message)
{
    if (!mqtt::PublishableTopic(message.topic)
        || (!message.responseTopic.isEmpty() && !mqtt::PublishableTopic(message.responseTopic))
        || message.correlation.size() > kLargestField || message.payload.size() > kLargestPayload
        || std::any_of(message.userProperties.begin(), message.userProperties.end(), [](const auto& property) {
               return property.first.size() > kLargestField || property.second.size() > kLargestField;
           }))
        return Handed::Refused;
    if (!Connected())
        return Handed::NotNow;
    if (brokerMaximumBytes_ != 0 && std::uint64_t(mqtt::PublishBytes(message)) > brokerMaximumBytes_)
        return Handed::Refused;
    const bool acknowledged = std::min(message.qos, maximumQos_) > 0;
    const bool room = acknowledged ? again_.empty() && qsizetype(inflight_.size()) < window_
                                   : link_->Waiting() + gathered_.size() < kBacklogBytes;
    if (!room) {
        roomAwaited_ = true;
        return Handed::NotNow;
    }
    Send(message);
    // A link lost in the write keeps a QoS 1 message for the next one; one
    // at QoS 0 is its owner's to keep.
    return acknowledged || Connected() ? Handed::Taken : Handed::NotNow;
}

// Room is said once half the window has gone through, not at every
// acknowledgement: what waits then leaves in one burst, not one by one.
void MqttClient::SayRoom()
{
    if (!roomAwaited_ || !Connected() || !again_.empty() || qsizetype(inflight_.size()) > window_ / 2
        || link_->Waiting() > kBacklogBytes / 2)
        return;
    roomAwaited_ = false;
    emit published();
}

void MqttClient::Subscribe(const QByteArray& topic, int qos)
{
    subscriptions_.append({topic, qos});
    if (Connected())
        Write(mqtt::MakeSubscribe(NextId(), topic, std::min(qos, maximumQos_)));
}

// Several messages at once leave in one write: writing each at once wakes
// the broker, and the loopback's delivery to it, per message.
void MqttClient::Gather()
{
    ++gathers_;
}

void MqttClient::Release()
{
    if (gathers_ == 0 || --gathers_ > 0 || gathered_.isEmpty())
        return;
    const QByteArray gathered = std::exchange(gathered_, {});
    if (link_ && !link_->Send(gathered, kStalledBytes))
        End(Ending::Lost, QStringLiteral("the broker stopped reading"));
}

void MqttClient::End(Ending ending, const QString& why)
{
    const bool was = Connected();
    Unlink();
    switch (ending) {
    case Ending::Refused:
        DialAfter(kLastRetryS);
        emit refused(why);
        return;
    case Ending::Unreached:
        DialAfter(nextDelayS_);
        emit notReached(why);
        return;
    case Ending::Lost:
        DialAfter(nextDelayS_);
        if (was)
            emit disconnected(why);
        else
            emit notReached(why);
        return;
    }
}

void MqttClient::DialAfter(unsigned seconds)
{
    redial_.start(std::chrono::seconds(seconds));
    nextDelayS_ = std::min(nextDelayS_ * 2, kLastRetryS);
}

// The link's end: what it left unacknowledged goes again, first, on the
// next one.
void MqttClient::Unlink()
{
    phase_ = Phase::Idle;
    keepAlive_.stop();
    connackDeadline_.stop();
    acknowledgements_.stop();
    if (StreamConnection* link = link_.data()) {
        link_ = nullptr;
        link->Close();
        link->deleteLater();
    }
    reader_.Clear();
    gathered_.clear();
    for (auto sent = inflight_.rbegin(); sent != inflight_.rend(); ++sent)
        again_.push_front(std::move(sent->message));
    inflight_.clear();
}

bool MqttClient::HasFiles() const
{
    return settings_.broker.tls
        && !(settings_.caFile.isEmpty() && settings_.certFile.isEmpty() && settings_.keyFile.isEmpty());
}

}  // namespace quillon

#include "fleet/mqtt_client.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <QMetaObject>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include <pthread.h>

namespace quillon {

namespace {

constexpr int kKeepAliveS = 30;
constexpr unsigned kFirstRetryS = 1;
constexpr unsigned kLastRetryS = 30;

// The library is set up once for the process, and kept to its end.
void InitialiseLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

// Why the library's loop gave up, in the user's words.
QString RefusalText(int rc)
{
    if (rc == MOSQ_ERR_TLS)
        return QStringLiteral("the TLS handshake failed: a broker that speaks plain MQTT on that port wants mqtt://, "
                              "not mqtts://; otherwise check --mqtt-ca, --mqtt-cert and --mqtt-key");
    if (rc == MOSQ_ERR_AUTH)
        return QStringLiteral("the broker refused the credentials (check --mqtt-credentials)");
    return QString::fromUtf8(mosquitto_strerror(rc));
}

QString Error(int rc)
{
    if (rc == MOSQ_ERR_ERRNO)
        return QString::fromLocal8Bit(std::strerror(errno));
    return QString::fromUtf8(mosquitto_strerror(rc));
}

QByteArray Local(const QString& path)
{
    return path.toLocal8Bit();
}

const char* OrNull(const QByteArray& text)
{
    return text.isEmpty() ? nullptr : text.constData();
}

}  // namespace

MqttClient::MqttClient(MqttSettings settings, QObject* parent) : QObject(parent), settings_(std::move(settings))
{
    qRegisterMetaType<MqttMessage>();
    InitialiseLibrary();
}

MqttClient::~MqttClient()
{
    {
        const std::lock_guard lock(ending_);
        ended_ = true;
    }
    wake_.notify_all();
    if (client_) {
        if (started_) {
            // Sent before the goodbye, on the same connection: the broker
            // has it before it hears the client leave.
            const bool said = !lastWord_.isEmpty() && connected_
                && mosquitto_publish_v5(client_, nullptr, settings_.willTopic.constData(), int(lastWord_.size()),
                                        lastWord_.constData(), 1, true, nullptr)
                    == MOSQ_ERR_SUCCESS;
            mosquitto_disconnect_v5(client_,
                                    !said && !lastWord_.isEmpty() ? MQTT_RC_DISCONNECT_WITH_WILL_MSG
                                                                  : MQTT_RC_NORMAL_DISCONNECTION,
                                    nullptr);
            // Connected, the loop ends as soon as it has said goodbye. Not
            // connected, it may be inside a connect to a broker that never
            // answers, for minutes: a service being stopped does not wait.
            if (!connected_)
                ::pthread_cancel(loop_.native_handle());
            loop_.join();
        }
        mosquitto_destroy(client_);
    }
}

// The library's loop reconnects by itself after a connection lost, and
// returns after a refusal it takes as final (a TLS handshake that failed,
// credentials refused): then, after a while, it is started again, as the
// files or the broker may have been mended meanwhile.
void MqttClient::RunLoop(const QByteArray& host, int port)
{
    mosquitto_connect_bind_async(client_, host.constData(), port, kKeepAliveS, nullptr);
    for (;;) {
        const int rc = mosquitto_loop_forever(client_, 1000, 1);
        std::unique_lock lock(ending_);
        if (ended_)
            return;
        QMetaObject::invokeMethod(
            this, [this, rc] { emit refused(RefusalText(rc)); }, Qt::QueuedConnection);
        if (wake_.wait_for(lock, std::chrono::seconds(kLastRetryS), [this] { return ended_; }))
            return;
        lock.unlock();
        mosquitto_reconnect_async(client_);
    }
}

QString MqttClient::Start()
{
    const QByteArray id = settings_.clientId.toUtf8();
    client_ = mosquitto_new(OrNull(id), true, this);
    if (!client_)
        return QStringLiteral("the MQTT client could not be made: %1")
            .arg(QString::fromLocal8Bit(std::strerror(errno)));
    mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_int_option(client_, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_max_inflight_messages_set(client_, kWindow);
    mosquitto_reconnect_delay_set(client_, kFirstRetryS, kLastRetryS, true);
    mosquitto_connect_v5_callback_set(client_, &MqttClient::OnConnect);
    mosquitto_disconnect_v5_callback_set(client_, &MqttClient::OnDisconnect);
    mosquitto_publish_v5_callback_set(client_, &MqttClient::OnPublish);
    mosquitto_message_v5_callback_set(client_, &MqttClient::OnMessage);
    if (!settings_.user.isEmpty()) {
        const QByteArray user = settings_.user.toUtf8();
        const QByteArray password = settings_.password.toUtf8();
        mosquitto_username_pw_set(client_, user.constData(), OrNull(password));
    }
    if (settings_.broker.tls) {
        if (const QString problem = files_.Take(settings_.caFile, settings_.certFile, settings_.keyFile);
            !problem.isEmpty())
            return problem;
        const QByteArray ca = Local(files_.CaPath());
        const QByteArray cert = Local(files_.CertPath());
        const QByteArray key = Local(files_.KeyPath());
        if (ca.isEmpty())
            mosquitto_int_option(client_, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        const int rc = mosquitto_tls_set(client_, OrNull(ca), ca.isEmpty() ? "/etc/ssl/certs" : nullptr, OrNull(cert),
                                         OrNull(key), nullptr);
        if (rc != MOSQ_ERR_SUCCESS)
            return QStringLiteral("TLS to the broker cannot be set up: %1").arg(Error(rc));
    }
    if (!settings_.willTopic.isEmpty()) {
        const int rc =
            mosquitto_will_set_v5(client_, settings_.willTopic.constData(), int(settings_.willPayload.size()),
                                  settings_.willPayload.constData(), 1, true, nullptr);
        if (rc != MOSQ_ERR_SUCCESS)
            return QStringLiteral("the MQTT will cannot be set: %1").arg(Error(rc));
    }
    started_ = true;
    // The first connect looks the host up and may wait on it: it runs on
    // the loop's own thread, the library told to guard what this thread
    // shares with it.
    mosquitto_threaded_set(client_, true);
    loop_ = std::thread(
        [this, host = settings_.broker.host.toUtf8(), port = settings_.broker.port] { RunLoop(host, port); });
    return {};
}

bool MqttClient::HasFiles() const
{
    return settings_.broker.tls
        && !(settings_.caFile.isEmpty() && settings_.certFile.isEmpty() && settings_.keyFile.isEmpty());
}

MqttClient::Handed MqttClient::Publish(const MqttMessage& message)
{
    if (!connected_ || WindowFull())
        return Handed::NotNow;
    mosquitto_property* properties = nullptr;
    if (!message.responseTopic.isEmpty())
        mosquitto_property_add_string(&properties, MQTT_PROP_RESPONSE_TOPIC, message.responseTopic.constData());
    if (!message.correlation.isEmpty())
        mosquitto_property_add_binary(&properties, MQTT_PROP_CORRELATION_DATA, message.correlation.constData(),
                                      std::uint16_t(message.correlation.size()));
    for (const auto& [name, value] : message.userProperties)
        mosquitto_property_add_string_pair(&properties, MQTT_PROP_USER_PROPERTY, name.constData(), value.constData());
    const int rc = mosquitto_publish_v5(client_, nullptr, message.topic.constData(), int(message.payload.size()),
                                        message.payload.constData(), message.qos, message.retained, properties);
    mosquitto_property_free_all(&properties);
    if (rc == MOSQ_ERR_NO_CONN || rc == MOSQ_ERR_NOMEM || rc == MOSQ_ERR_OVERSIZE_PACKET)
        return rc == MOSQ_ERR_NO_CONN ? Handed::NotNow : Handed::Refused;
    if (rc != MOSQ_ERR_SUCCESS)
        return Handed::Refused;
    ++unacknowledged_;
    return Handed::Taken;
}

void MqttClient::Subscribe(const QByteArray& topic, int qos)
{
    subscriptions_.append({topic, qos});
    if (connected_)
        mosquitto_subscribe_v5(client_, nullptr, topic.constData(), qos, 0, nullptr);
}

void MqttClient::SubscribeAll()
{
    for (const auto& [topic, qos] : subscriptions_)
        mosquitto_subscribe_v5(client_, nullptr, topic.constData(), qos, 0, nullptr);
}

void MqttClient::OnConnect(mosquitto*, void* self, int rc, int, const mosquitto_property*)
{
    auto* client = static_cast<MqttClient*>(self);
    QMetaObject::invokeMethod(
        client,
        [client, rc] {
            if (rc != 0) {
                emit client->disconnected(QStringLiteral("the broker refused the connection: %1")
                                              .arg(QString::fromUtf8(mosquitto_reason_string(rc))));
                return;
            }
            client->connected_ = true;
            client->unacknowledged_ = 0;
            client->SubscribeAll();
            emit client->connected();
        },
        Qt::QueuedConnection);
}

void MqttClient::OnDisconnect(mosquitto*, void* self, int rc, const mosquitto_property*)
{
    auto* client = static_cast<MqttClient*>(self);
    // The library's thread: its errno still says why the socket failed.
    const QString failure = QString::fromLocal8Bit(std::strerror(errno));
    const QString why = rc == MOSQ_ERR_CONN_LOST || rc == MOSQ_ERR_ERRNO
        ? QStringLiteral("the connection was lost")
        : QString::fromUtf8(rc < 128 ? mosquitto_strerror(rc) : mosquitto_reason_string(rc));
    QMetaObject::invokeMethod(
        client,
        [client, rc, why, failure] {
            const bool was = client->connected_;
            client->connected_ = false;
            client->unacknowledged_ = 0;
            if (was)
                emit client->disconnected(why);
            else
                emit client->notReached(rc == MOSQ_ERR_ERRNO ? failure : why);
        },
        Qt::QueuedConnection);
}

void MqttClient::OnPublish(mosquitto*, void* self, int, int, const mosquitto_property*)
{
    auto* client = static_cast<MqttClient*>(self);
    int before = client->unacknowledged_.load();
    while (before > 0 && !client->unacknowledged_.compare_exchange_weak(before, before - 1)) {}
    if (before == kWindow)
        QMetaObject::invokeMethod(
            client, [client] { emit client->published(); }, Qt::QueuedConnection);
}

void MqttClient::OnMessage(mosquitto*, void* self, const mosquitto_message* message,
                           const mosquitto_property* properties)
{
    auto* client = static_cast<MqttClient*>(self);
    MqttMessage arrived {.topic = QByteArray(message->topic),
                         .payload = QByteArray(static_cast<const char*>(message->payload), message->payloadlen),
                         .retained = message->retain,
                         .qos = message->qos};
    char* responseTopic = nullptr;
    if (mosquitto_property_read_string(properties, MQTT_PROP_RESPONSE_TOPIC, &responseTopic, false)) {
        arrived.responseTopic = responseTopic;
        std::free(responseTopic);
    }
    void* correlation = nullptr;
    std::uint16_t length = 0;
    if (mosquitto_property_read_binary(properties, MQTT_PROP_CORRELATION_DATA, &correlation, &length, false)) {
        arrived.correlation = QByteArray(static_cast<const char*>(correlation), length);
        std::free(correlation);
    }
    QMetaObject::invokeMethod(
        client, [client, arrived = std::move(arrived)] { emit client->messageArrived(arrived); }, Qt::QueuedConnection);
}

}  // namespace quillon

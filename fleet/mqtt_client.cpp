#include "fleet/mqtt_client.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <QMetaObject>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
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
// Leaving, the goodbye is written at once or not at all: a broker that takes
// nothing does not hold up a service being stopped.
constexpr int kGoodbyeTries = 3;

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

// Refusals that trying again at once would only repeat: the TLS handshake,
// the credentials, what the broker does not support.
bool Final(int rc)
{
    switch (rc) {
    case MOSQ_ERR_TLS:
    case MOSQ_ERR_TLS_HANDSHAKE:
    case MOSQ_ERR_AUTH:
    case MOSQ_ERR_CONN_REFUSED:
    case MOSQ_ERR_PROTOCOL:
    case MOSQ_ERR_NOT_SUPPORTED:
    case MOSQ_ERR_OCSP: return true;
    default: return false;
    }
}

// CONNACK reason codes the broker gives for a passing state (it is busy,
// down for maintenance, taking too many connections): tried again on the
// usual backoff. Any other refusal of the CONNECT is final.
bool Passing(int reason)
{
    switch (reason) {
    case MQTT_RC_SERVER_UNAVAILABLE:
    case MQTT_RC_SERVER_BUSY:
    case MQTT_RC_QUOTA_EXCEEDED:
    case MQTT_RC_CONNECTION_RATE_EXCEEDED: return true;
    default: return false;
    }
}

QString ConnackText(int reason)
{
    if (reason == MQTT_RC_BAD_USERNAME_OR_PASSWORD || reason == MQTT_RC_NOT_AUTHORIZED)
        return RefusalText(MOSQ_ERR_AUTH);
    return QStringLiteral("the broker refused the connection: %1")
        .arg(QString::fromUtf8(mosquitto_reason_string(reason)));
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

// What a dialling thread hands its result to: nothing once the client is
// gone.
struct MqttClient::Dialling {
    explicit Dialling(MqttClient* owner) : client(owner) {}
    std::mutex guard;
    MqttClient* client;
};

MqttClient::MqttClient(MqttSettings settings, QObject* parent)
    : QObject(parent), settings_(std::move(settings)), nextDelayS_(kFirstRetryS)
{
    qRegisterMetaType<MqttMessage>();
    InitialiseLibrary();
    keepAlive_.setInterval(kKeepAliveCheckMs);
    keepAlive_.setTimerType(Qt::VeryCoarseTimer);
    connect(&keepAlive_, &QTimer::timeout, this, [this] { Served(mosquitto_loop_misc(client_)); });
    redial_.setSingleShot(true);
    connect(&redial_, &QTimer::timeout, this, &MqttClient::Dial);
    acknowledgements_.setSingleShot(true);
    acknowledgements_.setTimerType(Qt::PreciseTimer);
    acknowledgements_.setInterval(kAcknowledgementsGatherMs);
    connect(&acknowledgements_, &QTimer::timeout, this, &MqttClient::ReadGathered);
}

MqttClient::~MqttClient()
{
    if (!client_)
        return;
    if (dialler_.joinable()) {
        // A host name being looked up may take minutes: a service being
        // stopped does not wait for it. The thread keeps the library's
        // client, and its result goes nowhere.
        const std::lock_guard lock(dialling_->guard);
        dialling_->client = nullptr;
        dialler_.detach();
        return;
    }
    if (connected_) {
        // Sent before the goodbye, on the same connection: the broker has it
        // before it hears the client leave.
        const bool said = !lastWord_.isEmpty()
            && mosquitto_publish_v5(client_, nullptr, settings_.willTopic.constData(), int(lastWord_.size()),
                                    lastWord_.constData(), 1, true, nullptr)
                == MOSQ_ERR_SUCCESS;
        mosquitto_disconnect_v5(
            client_, !said && !lastWord_.isEmpty() ? MQTT_RC_DISCONNECT_WITH_WILL_MSG : MQTT_RC_NORMAL_DISCONNECTION,
            nullptr);
        // What the socket could not take at once is sent before it closes.
        for (int tries = 0; mosquitto_want_write(client_) && tries < kGoodbyeTries; ++tries)
            if (mosquitto_loop_write(client_, 1) != MOSQ_ERR_SUCCESS)
                break;
    }
    Unwatch();
    mosquitto_destroy(client_);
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
    dialling_ = std::make_shared<Dialling>(this);
    Dial();
    return {};
}

// Looking the host up and opening the socket may wait: that happens on a
// thread of its own, and this loop does not touch the library's client
// until Dialled. The handshakes (TLS, CONNECT) then go on on this loop.
void MqttClient::Dial()
{
    Unwatch();
    const bool first = !started_;
    started_ = true;
    dialler_ = std::thread([client = client_, dialling = dialling_, first, host = settings_.broker.host.toUtf8(),
                            port = settings_.broker.port] {
        const int rc = first ? mosquitto_connect_bind_async(client, host.constData(), port, kKeepAliveS, nullptr)
                             : mosquitto_reconnect_async(client);
        const int error = errno;
        const std::lock_guard lock(dialling->guard);
        if (MqttClient* owner = dialling->client)
            QMetaObject::invokeMethod(
                owner, [owner, rc, error] { owner->Dialled(rc, error); }, Qt::QueuedConnection);
    });
}

void MqttClient::Dialled(int rc, int error)
{
    dialler_.join();
    if (rc != MOSQ_ERR_SUCCESS || mosquitto_socket(client_) < 0) {
        Lost(rc, QString::fromLocal8Bit(std::strerror(error)));
        return;
    }
    const int socket = mosquitto_socket(client_);
    reader_ = std::make_unique<QSocketNotifier>(socket, QSocketNotifier::Read);
    connect(reader_.get(), &QSocketNotifier::activated, this, &MqttClient::Readable);
    // The CONNECT, or the TLS handshake, waits for the socket.
    writer_ = std::make_unique<QSocketNotifier>(socket, QSocketNotifier::Write);
    connect(writer_.get(), &QSocketNotifier::activated, this, [this] { Served(mosquitto_loop_write(client_, 1)); });
    keepAlive_.start();
}

// While answers stream out, the broker acknowledges them one by one, and
// reading each as it comes wakes this loop at every other answer: they are
// let gather for a moment and read together. A lone message awaited (a
// reply to a request, the status) is read at once, as is anything when
// nothing awaits.
void MqttClient::Readable()
{
    if (unacknowledged_ <= 1) {
        Served(mosquitto_loop_read(client_, 1));
        return;
    }
    reader_->setEnabled(false);
    acknowledgements_.start();
}

void MqttClient::ReadGathered()
{
    Served(mosquitto_loop_read(client_, 1));
    if (reader_)
        reader_->setEnabled(true);
}

void MqttClient::DialAfter(unsigned seconds)
{
    Unwatch();
    redial_.start(std::chrono::seconds(seconds));
    nextDelayS_ = std::min(nextDelayS_ * 2, kLastRetryS);
}

void MqttClient::Served(int rc)
{
    // What the call that queued it could not send goes now, or waits for
    // the socket.
    if (mosquitto_socket(client_) >= 0 && writer_ && !writer_->isEnabled() && mosquitto_want_write(client_))
        rc = mosquitto_loop_write(client_, 1);
    if (mosquitto_socket(client_) < 0) {
        Lost(lostRc_ != MOSQ_ERR_SUCCESS ? lostRc_ : rc, lostErrno_);
        return;
    }
    lostRc_ = MOSQ_ERR_SUCCESS;
    if (writer_)
        writer_->setEnabled(mosquitto_want_write(client_));
}

// The library has closed the socket and said why in OnDisconnect, or a try
// to connect failed.
void MqttClient::Lost(int rc, const QString& failure)
{
    const bool was = connected_;
    connected_ = false;
    unacknowledged_ = 0;
    lostRc_ = MOSQ_ERR_SUCCESS;
    // The broker's own answer to the CONNECT says more than the error the
    // library closed the link with.
    if (const int reason = std::exchange(connackRefusal_, 0); reason != 0) {
        if (Passing(reason)) {
            emit notReached(ConnackText(reason));
            DialAfter(nextDelayS_);
        } else {
            emit refused(ConnackText(reason));
            DialAfter(kLastRetryS);
        }
        return;
    }
    if (Final(rc)) {
        emit refused(RefusalText(rc));
        DialAfter(kLastRetryS);
        return;
    }
    const QString why = rc == MOSQ_ERR_CONN_LOST || rc == MOSQ_ERR_ERRNO || rc == MOSQ_ERR_KEEPALIVE
        ? QStringLiteral("the connection was lost")
        : QString::fromUtf8(rc < 128 ? mosquitto_strerror(rc) : mosquitto_reason_string(rc));
    if (was)
        emit disconnected(why);
    else
        emit notReached(rc == MOSQ_ERR_ERRNO && !failure.isEmpty() ? failure : why);
    DialAfter(nextDelayS_);
}

// A message alone goes at once, as its own segment, with no call to spare;
// several at once leave together: sending each at once wakes the broker,
// and the loopback's delivery to it, per message.
void MqttClient::Gather()
{
    if (gathers_++ > 0)
        return;
    const int socket = mosquitto_socket(client_);
    const int on = 1;
    if (socket >= 0 && ::setsockopt(socket, IPPROTO_TCP, TCP_CORK, &on, sizeof on) == 0)
        gathering_ = socket;
}

void MqttClient::Release()
{
    if (gathers_ == 0 || --gathers_ > 0)
        return;
    const int off = 0;
    if (gathering_ >= 0 && gathering_ == mosquitto_socket(client_))
        ::setsockopt(gathering_, IPPROTO_TCP, TCP_CORK, &off, sizeof off);
    gathering_ = -1;
}

void MqttClient::Unwatch()
{
    keepAlive_.stop();
    acknowledgements_.stop();
    reader_.reset();
    writer_.reset();
}

bool MqttClient::HasFiles() const
{
    return settings_.broker.tls
        && !(settings_.caFile.isEmpty() && settings_.certFile.isEmpty() && settings_.keyFile.isEmpty());
}

MqttClient::Handed MqttClient::Publish(const MqttMessage& message)
{
    if (!connected_)
        return Handed::NotNow;
    if (WindowFull()) {
        roomAwaited_ = true;
        return Handed::NotNow;
    }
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
    if (message.qos > 0)
        ++unacknowledged_;
    Served(MOSQ_ERR_SUCCESS);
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

// The callbacks run inside the library's read, write or check, on this
// loop; what they start runs once the library is through.
void MqttClient::OnConnect(mosquitto*, void* self, int rc, int, const mosquitto_property*)
{
    auto* client = static_cast<MqttClient*>(self);
    if (rc != 0) {
        // The library closes the link before this read returns; Lost tells
        // it, with this reason.
        client->connackRefusal_ = rc;
        return;
    }
    QMetaObject::invokeMethod(
        client,
        [client] {
            client->connected_ = true;
            client->unacknowledged_ = 0;
            client->nextDelayS_ = kFirstRetryS;
            client->SubscribeAll();
            client->Served(MOSQ_ERR_SUCCESS);
            emit client->connected();
        },
        Qt::QueuedConnection);
}

// The library closes the socket after this; Served tells it.
void MqttClient::OnDisconnect(mosquitto*, void* self, int rc, const mosquitto_property*)
{
    auto* client = static_cast<MqttClient*>(self);
    client->lostRc_ = rc == MOSQ_ERR_SUCCESS ? MOSQ_ERR_CONN_LOST : rc;
    client->lostErrno_ = QString::fromLocal8Bit(std::strerror(errno));
}

// Room is said once half the window has gone through, not at every
// acknowledgement: what waits then leaves in one burst, not one by one.
void MqttClient::OnPublish(mosquitto*, void* self, int, int, const mosquitto_property*)
{
    auto* client = static_cast<MqttClient*>(self);
    client->unacknowledged_ = std::max(client->unacknowledged_ - 1, 0);
    if (client->roomAwaited_ && client->unacknowledged_ <= kWindow / 2) {
        client->roomAwaited_ = false;
        QMetaObject::invokeMethod(
            client, [client] { emit client->published(); }, Qt::QueuedConnection);
    }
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

/*
 * Keeps a roster of instances from their status messages on an MQTT broker, and reports it as
 * JSON.
 */
#include "shell/web/web_fleet.h"

#include <QDateTime>

namespace quillon {

WebFleet::WebFleet(MqttSettings settings, QByteArray prefix, QObject* parent)
    : QObject(parent), client_(std::move(settings)), roster_(prefix)
{
    connect(&client_, &MqttClient::messageArrived, this, [this](const MqttMessage& message) {
        // A retained message may have been published long ago, so it gets no time of arrival.
        roster_.Take(message.topic, message.payload, message.retained ? QDateTime() : QDateTime::currentDateTimeUtc());
    });
    client_.Subscribe(prefix + "/+/status", 1);
}

QJsonObject WebFleet::Json() const
{
    QJsonObject json = roster_.Json();
    json.insert("broker", client_.Settings().broker.ToString());
    json.insert("connected", client_.Connected());
    return json;
}

}  // namespace quillon

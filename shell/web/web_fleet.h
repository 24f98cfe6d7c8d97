#pragma once

#include "fleet/fleet_roster.h"
#include "fleet/mqtt_client.h"

#include <QJsonObject>
#include <QObject>

namespace quillon {

// The instances on the broker this one joined, as --fleet lists them, kept
// up to date for the console's fleet tab by a client of the console's own,
// so that what it reads never waits behind what the bridge publishes.
class WebFleet : public QObject {
    Q_OBJECT

public:
    WebFleet(MqttSettings settings, QByteArray prefix, QObject* parent = nullptr);

    // Empty, or why it cannot set out for the broker.
    QString Start() { return client_.Start(); }
    // --fleet --json's list, and whether the broker is reached.
    QJsonObject Json() const;

private:
    MqttClient client_;
    FleetRoster roster_;
};

}  // namespace quillon

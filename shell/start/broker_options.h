#pragma once

#include "fleet/mqtt_client.h"
#include "shell/start/start_options.h"

namespace quillon {

// What is wrong with the broker's options, in one line; empty when
// nothing is. Reads --mqtt-credentials into the options' user and
// password.
QString CheckBrokerOptions(StartOptions& options);

// How to reach the broker at `url` as the options ask, as `clientId`
// (empty: the broker makes one up).
MqttSettings BrokerSettings(const BrokerOptions& broker, const QString& url, const QString& clientId);

}  // namespace quillon

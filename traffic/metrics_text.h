#pragma once

#include "bridge/bridge_report.h"
#include "traffic/round_trip_times.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace quillon {

// What the metrics tell beside the bridge's own report.
struct MetricsExtras {
    QString name;
    const RoundTripTimes* roundTrips = nullptr;
    // Messages the MQTT link dropped for want of room; none without --mqtt.
    std::optional<qint64> mqttDropped {};
};

// The failure's kind, a label value: no_answer, answer_discarded,
// refused, answer_dropped, line, connection or other.
QString FailureKind(const QString& failure);

// The instance's metrics in Prometheus' text format (version 0.0.4), each
// labelled with its name.
QByteArray MetricsText(const BridgeReport& report, const MetricsExtras& extras);

}  // namespace quillon

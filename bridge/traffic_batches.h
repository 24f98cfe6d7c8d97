#pragma once

#include "bridge/traffic_event.h"

#include <QObject>
#include <QTimer>

namespace quillon {

class Bridge;

// The bridge's events, gathered on the bridge's thread and handed on in
// batches, at most one every kIntervalMs: an observer on another thread (a
// window) then wakes a few times a second instead of for every datagram,
// and nothing it does can hold the bridge up.
class TrafficBatches : public QObject {
    Q_OBJECT

public:
    static constexpr int kIntervalMs = 40;
    // A batch this long goes at once rather than waiting for its time.
    static constexpr qsizetype kMaxBatch = 10000;

    explicit TrafficBatches(Bridge& bridge, QObject* parent = nullptr);

signals:
    // In the order the bridge reported them.
    void ready(const quillon::TrafficEvents& events);

private:
    void Add(TrafficEvent event);
    void Flush();

    TrafficEvents batch_;
    QTimer timer_;
};

}  // namespace quillon

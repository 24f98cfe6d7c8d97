#pragma once

#include "bridge/traffic_batch.h"
#include "bridge/traffic_event.h"
#include "bridge/traffic_tap.h"

#include <QObject>
#include <QTimer>

namespace quillon {

class Bridge;

// How much of the traffic a batch carries: every event, or for datagrams and
// answers only the latest of each (all failures, line changes and refusals
// either way), which is all a window showing the last command and answer
// needs and costs the bridge nearly nothing under load.
enum class TrafficDetail { Every, LatestOnly };

// The bridge's events, gathered on the bridge's thread and handed on in
// batches, at most one every kIntervalMs: an observer on another thread (a
// window) then wakes a few times a second instead of for every datagram,
// and nothing it does can hold the bridge up.
class TrafficBatches : public QObject, private TrafficTap {
    Q_OBJECT

public:
    static constexpr int kIntervalMs = 40;
    // A batch this long goes at once rather than waiting for its time.
    static constexpr qsizetype kMaxBatch = 10000;

    TrafficBatches(Bridge& bridge, TrafficDetail detail, QObject* parent = nullptr);
    ~TrafficBatches() override;
    // Hands over what has gathered without waiting for the batch's time.
    void Flush();

signals:
    // In the order the bridge reported them: with TrafficDetail::Every
    // through `everyEvent`, with LatestOnly through `ready`.
    void everyEvent(const quillon::TrafficBatch& batch);
    void ready(const quillon::TrafficEvents& events);

private:
    void Tapped(TrafficEvent::Kind kind, const Peer& peer, QByteArrayView bytes, quint64 id) override;
    void Add(TrafficEvent event);
    // TrafficDetail::Every: the event's bytes are `bytes`.
    void AddEvery(TrafficEvent header, QByteArrayView bytes);
    // A batch of `size` events goes now or when its time comes.
    void Added(qsizetype size);
    // Keeps only the latest event of its kind in the batch at `slot`.
    void Replace(qsizetype& slot, TrafficEvent::Kind kind, const Peer& peer, QByteArrayView bytes, quint64 id);

    Bridge& bridge_;
    TrafficDetail detail_;
    TrafficEvents batch_;  // LatestOnly
    TrafficBatch every_;  // Every
    TrafficBatch::Size lastEvery_;
    qsizetype latestDatagram_ = -1;
    qsizetype latestAnswer_ = -1;
    QTimer timer_;
};

}  // namespace quillon

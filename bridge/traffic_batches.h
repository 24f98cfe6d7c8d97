#pragma once

#include "bridge/bridge_observer.h"
#include "bridge/traffic_batch.h"

#include <QObject>
#include <QTimer>

namespace quillon {

class Bridge;

// How much of the traffic a batch carries: every event; for datagrams and
// answers only the latest of each, which is all a window showing the last
// command and answer needs and costs the bridge nearly nothing under load;
// or none of the traffic; or every answer, with the datagrams only of the
// controllers inside the program (what a publisher of answers needs).
// Failures, line changes and refusals come whole either way. Only a
// capture, which keeps the wire's view, also takes each block of bytes as
// the line gave it.
enum class TrafficDetail { Every, LatestOnly, ReportsOnly, EveryAndLineReads, Answers };

// The bridge's events, gathered on the bridge's thread and handed on in
// batches, at most one every kIntervalMs: an observer on another thread (a
// window) then wakes a few times a second instead of for every datagram,
// and nothing it does can hold the bridge up. Every batch carries the
// bridge's status as it went; the first goes even without events, so that
// an observer learns the line's state and the totals as soon as it joins.
class TrafficBatches : public QObject, private BridgeObserver {
    Q_OBJECT

public:
    static constexpr int kIntervalMs = 40;
    // Only the latest datagram and answer, for lines people read: no one
    // reads more than a few changes a second, and each repaint costs the
    // machine more than a hundred round trips when requests come singly.
    static constexpr int kLatestOnlyIntervalMs = 200;
    // A batch this long goes at once rather than waiting for its time.
    static constexpr qsizetype kMaxBatch = 10000;

    TrafficBatches(Bridge& bridge, TrafficDetail detail, QObject* parent = nullptr);
    ~TrafficBatches() override;
    // Starts observing the bridge and hands over its status at once: call it
    // once `ready` is connected, on the bridge's thread.
    void Start();
    // Hands over what has gathered without waiting for the batch's time.
    void Flush();

signals:
    // In the order the bridge reported them; with TrafficDetail::LatestOnly
    // the latest datagram and answer come last.
    void ready(const quillon::TrafficBatch& batch);

private:
    void Observe(const TrafficEvent& event, QByteArrayView bytes) override;
    void Add(TrafficEvent event, QByteArrayView bytes);
    // The latest event of one kind, its bytes kept in the room they had.
    struct Latest {
        TrafficEvent event;
        bool held = false;
        void Keep(const TrafficEvent& latest, QByteArrayView bytes);
    };
    void Due();

    Bridge& bridge_;
    TrafficDetail detail_;
    TrafficBatch batch_;
    TrafficBatch::Size lastBatch_;
    // LatestOnly: the latest of each since the last batch went.
    Latest latestDatagram_;
    Latest latestAnswer_;
    bool statusOwed_ = true;
    QTimer timer_;
};

}  // namespace quillon

#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

#include <deque>

namespace quillon {

// One message for the broker, with what MQTT 5 lets travel beside it.
struct MqttMessage {
    QByteArray topic;
    QByteArray payload;
    bool retained = false;
    int qos = 1;
    QByteArray responseTopic {};
    QByteArray correlation {};
    QList<QPair<QByteArray, QByteArray>> userProperties {};
};

// What waits to be published while the broker is away or slower than the
// line: bounded, so that a broker gone for a day cannot take the machine's
// memory. Past the bound the oldest goes, and is counted: the newest
// answers and the latest status are worth more than old ones.
class PublishQueue {
public:
    static constexpr qsizetype kDefaultBound = 10000;

    explicit PublishQueue(qsizetype bound = kDefaultBound) : bound_(bound) {}

    void Push(MqttMessage message);
    bool Empty() const { return waiting_.empty(); }
    qsizetype Size() const { return qsizetype(waiting_.size()); }
    const MqttMessage& Front() const { return waiting_.front(); }
    void Pop() { waiting_.pop_front(); }
    // Messages dropped for want of room since the start.
    qint64 Dropped() const { return dropped_; }

private:
    qsizetype bound_;
    std::deque<MqttMessage> waiting_;
    qint64 dropped_ = 0;
};

}  // namespace quillon

#include "bridge/traffic_batches.h"

#include "bridge/bridge.h"

#include <QDateTime>

#include <utility>

namespace quillon {

TrafficBatches::TrafficBatches(Bridge& bridge, QObject* parent) : QObject(parent)
{
    using Kind = TrafficEvent::Kind;
    timer_.setSingleShot(true);
    timer_.setInterval(kIntervalMs);
    connect(&timer_, &QTimer::timeout, this, &TrafficBatches::Flush);
    connect(&bridge, &Bridge::datagramReceived, this, [this](const Peer& from, const QByteArray& datagram) {
        Add({Kind::DatagramReceived, 0, from, datagram, {}, {}, {}});
    });
    connect(&bridge, &Bridge::commandWritten, this, [this](const QByteArray& command) {
        Add({Kind::CommandWritten, 0, {}, command, {}, {}, {}});
    });
    connect(&bridge, &Bridge::answerSent, this, [this](const Peer& to, const QByteArray& answer) {
        Add({Kind::AnswerSent, 0, to, answer, {}, {}, {}});
    });
    connect(&bridge, &Bridge::answerUndelivered, this, [this](const QByteArray& answer) {
        Add({Kind::AnswerUndelivered, 0, {}, answer, {}, {}, {}});
    });
    connect(&bridge, &Bridge::datagramRefused, this, [this](const Peer& from, qint64) {
        Add({Kind::DatagramRefused, 0, from, {}, {}, {}, {}});
    });
    connect(&bridge, &Bridge::failed, this, [this](const QString& message) {
        Add({Kind::Failure, 0, {}, {}, message, {}, {}});
    });
    connect(&bridge, &Bridge::serialLineChanged, this,
            [this](SerialLineState state, const QString& port, const QString& reason) {
                Add({Kind::SerialLine, 0, {}, {}, port, reason, state});
            });
}

void TrafficBatches::Add(TrafficEvent event)
{
    event.msSinceEpoch = QDateTime::currentMSecsSinceEpoch();
    batch_.append(std::move(event));
    if (batch_.size() >= kMaxBatch)
        Flush();
    else if (!timer_.isActive())
        timer_.start();
}

void TrafficBatches::Flush()
{
    timer_.stop();
    if (!batch_.isEmpty())
        emit ready(std::exchange(batch_, {}));
}

}  // namespace quillon

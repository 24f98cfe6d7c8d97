#include "bridge/traffic_batches.h"

#include "bridge/bridge.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace quillon {

namespace {

// Round trips take a fraction of a millisecond, so times are kept finer.
qint64 MicrosecondsSinceEpoch()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

TrafficBatches::TrafficBatches(Bridge& bridge, TrafficDetail detail, QObject* parent)
    : QObject(parent), bridge_(bridge), detail_(detail)
{
    using Kind = TrafficEvent::Kind;
    timer_.setSingleShot(true);
    timer_.setInterval(kIntervalMs);
    connect(&timer_, &QTimer::timeout, this, &TrafficBatches::Flush);
    bridge.AddTap(*this);
    connect(&bridge, &Bridge::datagramRefused, this, [this](const Peer& from, qint64) {
        Add({.kind = Kind::DatagramRefused, .peer = from});
    });
    connect(&bridge, &Bridge::failed, this, [this](const QString& message) {
        Add({.kind = Kind::Failure, .text = message});
    });
    connect(&bridge, &Bridge::serialLineChanged, this,
            [this](SerialLineState state, const QString& port, const QString& reason) {
                Add({.kind = Kind::SerialLine, .text = port, .reason = reason, .line = state});
            });
}

TrafficBatches::~TrafficBatches()
{
    bridge_.RemoveTap(*this);
}

// Only the bytes are copied, into the batch's buffer: the event itself is
// made in place. For the latest only, a datagram or an answer overwrites
// the one before it in the batch, in the room that one had.
void TrafficBatches::Tapped(TrafficEvent::Kind kind, const Peer& peer, QByteArrayView bytes, quint64 id)
{
    using Kind = TrafficEvent::Kind;
    if (detail_ == TrafficDetail::Every)
        AddEvery({.kind = kind, .peer = peer, .commandId = id}, bytes);
    else if (kind == Kind::DatagramReceived)
        Replace(latestDatagram_, kind, peer, bytes, id);
    else if (kind == Kind::AnswerSent || kind == Kind::AnswerUndelivered)
        Replace(latestAnswer_, kind, peer, bytes, id);
}

void TrafficBatches::Add(TrafficEvent event)
{
    if (detail_ == TrafficDetail::Every) {
        const QByteArray bytes = std::exchange(event.bytes, {});
        AddEvery(std::move(event), bytes);
        return;
    }
    event.usSinceEpoch = MicrosecondsSinceEpoch();
    batch_.append(std::move(event));
    Added(batch_.size());
}

void TrafficBatches::AddEvery(TrafficEvent header, QByteArrayView bytes)
{
    // A batch is about as long as the one before it: taking that room at
    // once spares growing it step by step, copying it each time.
    if (every_.isEmpty())
        every_.Reserve(lastEvery_);
    header.usSinceEpoch = MicrosecondsSinceEpoch();
    every_.Add(std::move(header), bytes);
    Added(every_.size());
}

void TrafficBatches::Added(qsizetype size)
{
    if (size >= kMaxBatch)
        Flush();
    else if (!timer_.isActive())
        timer_.start();
}

void TrafficBatches::Replace(qsizetype& slot, TrafficEvent::Kind kind, const Peer& peer, QByteArrayView bytes,
                             quint64 id)
{
    if (slot < 0) {
        slot = batch_.size();
        Add({.kind = kind, .peer = peer, .bytes = bytes.toByteArray(), .commandId = id});
        return;
    }
    TrafficEvent& latest = batch_[slot];
    latest.kind = kind;
    latest.usSinceEpoch = MicrosecondsSinceEpoch();
    latest.peer = peer;
    latest.bytes.resize(bytes.size());
    std::copy(bytes.begin(), bytes.end(), latest.bytes.begin());
    latest.commandId = id;
}

void TrafficBatches::Flush()
{
    timer_.stop();
    latestDatagram_ = latestAnswer_ = -1;
    if (!batch_.isEmpty())
        emit ready(std::exchange(batch_, {}));
    if (!every_.isEmpty()) {
        lastEvery_ = every_.Room();
        emit everyEvent(std::exchange(every_, {}));
    }
}

}  // namespace quillon

#include "bridge/traffic_batches.h"

#include "bridge/bridge.h"

#include <algorithm>
#include <utility>

namespace quillon {

TrafficBatches::TrafficBatches(Bridge& bridge, TrafficDetail detail, QObject* parent)
    : QObject(parent), bridge_(bridge), detail_(detail)
{
    timer_.setSingleShot(true);
    timer_.setInterval(detail == TrafficDetail::LatestOnly ? kLatestOnlyIntervalMs : kIntervalMs);
    connect(&timer_, &QTimer::timeout, this, &TrafficBatches::Flush);
}

void TrafficBatches::Start()
{
    bridge_.AddObserver(*this);
    Flush();
}

TrafficBatches::~TrafficBatches()
{
    bridge_.RemoveObserver(*this);
}

// For the latest only, a datagram or an answer overwrites the one before
// it, in the room that one had: under load nothing is allocated. Reports
// (failures, refusals, line changes) always go whole.
void TrafficBatches::Observe(const TrafficEvent& event, QByteArrayView bytes)
{
    using Kind = TrafficEvent::Kind;
    const bool datagram = event.kind == Kind::DatagramReceived;
    const bool answer = event.kind == Kind::AnswerSent || event.kind == Kind::AnswerNowhereToGo;
    if (event.kind == Kind::LineRead) {
        if (detail_ == TrafficDetail::EveryAndLineReads)
            Add(event, bytes);
        return;
    }
    const bool traffic = datagram || answer || event.kind == Kind::CommandWritten;
    if (!traffic || detail_ == TrafficDetail::Every || detail_ == TrafficDetail::EveryAndLineReads) {
        Add(event, bytes);
        return;
    }
    if (detail_ == TrafficDetail::Answers) {
        if (event.kind == Kind::AnswerSent || (datagram && event.peer.IsInside()))
            Add(event, bytes);
        return;
    }
    if (detail_ == TrafficDetail::LatestOnly && (datagram || answer)) {
        (datagram ? latestDatagram_ : latestAnswer_).Keep(event, bytes);
        Due();
    }
}

void TrafficBatches::Add(TrafficEvent event, QByteArrayView bytes)
{
    // A batch is about as long as the one before it: taking that room at
    // once spares growing it step by step, copying it each time.
    if (batch_.isEmpty())
        batch_.Reserve(lastBatch_);
    if (event.usSinceEpoch == 0)
        event.usSinceEpoch = MicrosecondsSinceEpoch();
    // A requester over the broker waits on its answer: that goes at once.
    const bool awaited = event.kind == TrafficEvent::Kind::AnswerSent && event.peer == Peer::Broker();
    batch_.Add(std::move(event), bytes);
    if (batch_.size() >= kMaxBatch || awaited)
        Flush();
    else
        Due();
}

void TrafficBatches::Latest::Keep(const TrafficEvent& latest, QByteArrayView bytes)
{
    event.kind = latest.kind;
    event.usSinceEpoch = latest.usSinceEpoch != 0 ? latest.usSinceEpoch : MicrosecondsSinceEpoch();
    event.peer = latest.peer;
    event.text = latest.text;
    event.commandId = latest.commandId;
    event.commandLength = latest.commandLength;
    event.bytes.resize(bytes.size());
    std::copy(bytes.begin(), bytes.end(), event.bytes.begin());
    held = true;
}

void TrafficBatches::Due()
{
    if (!timer_.isActive())
        timer_.start();
}

void TrafficBatches::Flush()
{
    timer_.stop();
    for (Latest* latest : {&latestDatagram_, &latestAnswer_}) {
        if (latest->held)
            batch_.Add(latest->event);
        latest->held = false;
    }
    if (batch_.isEmpty() && !statusOwed_)
        return;
    statusOwed_ = false;
    batch_.SetStatus(bridge_.Status());
    lastBatch_ = batch_.Room();
    emit ready(std::exchange(batch_, {}));
}

}  // namespace quillon

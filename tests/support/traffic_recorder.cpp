/*
 * Sorts the events of a bridge into one public container per kind, appending in the order they
 * arrive. Both constructors lead to Observe, either directly as an observer or by unpacking
 * batches.
 */
#include "tests/support/traffic_recorder.h"

namespace quillon::test {

TrafficRecorder::TrafficRecorder(Bridge& bridge) : observed_(&bridge)
{
    bridge.AddObserver(*this);
}

TrafficRecorder::TrafficRecorder(BridgeThread& bridge)
{
    // observed_ stays null on this path, so the destructor has no observer to remove. Only here is
    // status updated, each batch replacing the one before.
    bridge.Observe(TrafficDetail::EveryAndLineReads, this, [this](const TrafficBatch& batch) {
        status = batch.Status();
        for (qsizetype i = 0; i < batch.size(); ++i)
            Observe(batch.Header(i), batch.Bytes(i));
    });
}

TrafficRecorder::~TrafficRecorder()
{
    if (observed_)
        observed_->RemoveObserver(*this);
}

// The bytes come as a view that owns nothing, so each case that keeps them makes a copy.
void TrafficRecorder::Observe(const TrafficEvent& event, QByteArrayView bytes)
{
    using Kind = TrafficEvent::Kind;
    switch (event.kind) {
    case Kind::DatagramReceived: datagrams.emplace_back(event.peer, bytes.toByteArray()); break;
    case Kind::CommandWritten: commands += bytes; break;
    case Kind::AnswerSent: answers.emplace_back(event.peer, bytes.toByteArray()); break;
    case Kind::AnswerNowhereToGo: nowhereToGo.push_back(bytes.toByteArray()); break;
    case Kind::DatagramRefused: refused.push_back(event.peer); break;
    case Kind::Failure: failures.append(event.text); break;
    case Kind::SerialLine: lines.push_back({event.lineState, event.reason}); break;
    case Kind::LineRead: lineReads += bytes; break;
    case Kind::Connection: connections.push_back({event.peer, event.text, event.reason}); break;
    }
}

}  // namespace quillon::test

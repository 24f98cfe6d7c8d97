#pragma once

#include "bridge/bridge.h"
#include "bridge/traffic_batches.h"

#include <QThread>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

namespace quillon {

// A Bridge on a thread of its own, with its own event loop, so that nothing
// a front end does (painting, a font lookup, an open dialog) can delay a
// datagram. The calls below run on the bridge's thread and return when it
// has done them. Observers on other threads get the bridge's events in
// batches (Observe), through queued signals.
class BridgeThread {
public:
    BridgeThread();
    // Stops event delivery, deletes the bridge on its thread and ends it.
    ~BridgeThread();
    BridgeThread(const BridgeThread&) = delete;
    BridgeThread& operator=(const BridgeThread&) = delete;

    // From now until `receiver` or the bridge goes, `slot` gets the bridge's
    // events in batches on the receiver's thread; the first comes at once,
    // with the bridge's totals and line so far. Once the receiver is
    // destroyed the bridge stops gathering its batches.
    template <typename Receiver, typename Slot>
    void Observe(TrafficDetail detail, const Receiver* receiver, Slot slot);

    // As Bridge::Apply, failures included.
    int Apply(const BridgeConfig& config);
    // As Bridge::TcpPort.
    int TcpPort();
    // Opens the line of the config applied last; returns 0, or the system's
    // error number when it could not be opened (it is then tried again at
    // the config's interval).
    int OpenLine();
    // The bridge's totals and line as they are now.
    BridgeStatus Status();
    BridgeReport Report();
    // How many observers the bridge tells of every event.
    qsizetype Observers();
    // Calls `ping` every `interval` from the bridge's own thread, for as
    // long as that thread's loop turns: a service manager's watchdog then
    // sees a bridge that stopped.
    void PingWhileTurning(std::chrono::microseconds interval, std::function<void()> ping);
    // Hands a console command to the bridge without waiting for it.
    void SendFromConsole(const QByteArray& command);
    // The same for a command that came over the MQTT broker.
    void SendFromBroker(const QByteArray& command);
    // As Bridge::Stop, then hands the last events to observers at once; the
    // thread goes on until destruction.
    void Stop();

private:
    TrafficBatches& AddBatches(TrafficDetail detail);
    // On the bridge's thread: an observer that has gone costs the bridge
    // nothing more, its batches no longer gathering copies.
    void RemoveBatches(TrafficBatches* batches);

    // Runs `call` on the bridge's thread and waits for it; what it throws
    // is thrown here.
    template <typename Call>
    void RunThere(Call&& call);

    QThread thread_;
    QObject* anchor_;  // lives on the bridge's thread for RunThere
    Bridge* bridge_ = nullptr;
    std::vector<TrafficBatches*> batches_;  // used on the bridge's thread only
};

template <typename Receiver, typename Slot>
void BridgeThread::Observe(TrafficDetail detail, const Receiver* receiver, Slot slot)
{
    TrafficBatches& batches = AddBatches(detail);
    QObject::connect(&batches, &TrafficBatches::ready, receiver, slot);
    QObject::connect(receiver, &QObject::destroyed, anchor_, [this, gone = &batches] { RemoveBatches(gone); });
    RunThere([&batches] { batches.Start(); });
}

template <typename Call>
void BridgeThread::RunThere(Call&& call)
{
    std::exception_ptr failure;
    QMetaObject::invokeMethod(
        anchor_,
        [&] {
            try {
                call();
            } catch (...) {
                failure = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (failure)
        std::rethrow_exception(failure);
}

}  // namespace quillon

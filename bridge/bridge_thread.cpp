/*
 * Runs a Bridge on its own thread and carries calls over to it. An anchor object living there
 * receives each RunThere call, which blocks the caller until it is done, so such a call made from
 * the bridge's own thread would deadlock. The two SendFrom methods only queue their command and
 * return.
 */
#include "bridge/bridge_thread.h"

#include "platform/failures.h"
#include "platform/io_event_dispatcher.h"

#include <QTimer>

#include <utility>

namespace quillon {

BridgeThread::BridgeThread() : anchor_(new QObject)
{
    qRegisterMetaType<Peer>();
    qRegisterMetaType<SerialLineState>();
    qRegisterMetaType<TrafficBatch>();
    thread_.setObjectName(QStringLiteral("bridge"));
    // The dispatcher must be in place before the thread starts; with a null one Qt makes its own.
    if (QAbstractEventDispatcher* loop = NewIoEventDispatcher())
        thread_.setEventDispatcher(loop);
    anchor_->moveToThread(&thread_);
    QObject::connect(&thread_, &QThread::finished, anchor_, &QObject::deleteLater);
    thread_.start();
    // Created over there, so that the bridge and its timers belong to that thread's loop.
    RunThere([this] { bridge_ = new Bridge; });
}

BridgeThread::~BridgeThread()
{
    // The batches go before the bridge, since they were made with a reference to it.
    RunThere([this] {
        for (TrafficBatches* batches : std::exchange(batches_, {}))
            delete batches;
        delete bridge_;
    });
    thread_.quit();
    thread_.wait();
}

TrafficBatches& BridgeThread::AddBatches(TrafficDetail detail)
{
    TrafficBatches* batches = nullptr;
    RunThere([&] {
        batches = new TrafficBatches(*bridge_, detail);
        batches_.push_back(batches);
    });
    return *batches;
}

void BridgeThread::RemoveBatches(TrafficBatches* batches)
{
    // Deletes only what is still listed, so batches already taken off the list are not deleted
    // twice.
    if (std::erase(batches_, batches) > 0)
        delete batches;
}

qsizetype BridgeThread::Observers()
{
    qsizetype observers = 0;
    RunThere([&] { observers = bridge_->Observers(); });
    return observers;
}

int BridgeThread::Apply(const BridgeConfig& config)
{
    int bound = 0;
    RunThere([&] { bound = bridge_->Apply(config); });
    return bound;
}

int BridgeThread::TcpPort()
{
    int port = kNoPort;
    RunThere([&] { port = bridge_->TcpPort(); });
    return port;
}

int BridgeThread::OpenLine()
{
    int failure = 0;
    RunThere([&] {
        try {
            bridge_->OpenLine();
        } catch (const SerialOpenError&) {
            // Other exceptions pass through RunThere to the caller.
            failure = bridge_->OpenError();
        }
    });
    return failure;
}

BridgeStatus BridgeThread::Status()
{
    BridgeStatus status;
    RunThere([&] { status = bridge_->Status(); });
    return status;
}

BridgeReport BridgeThread::Report()
{
    BridgeReport report;
    RunThere([&] { report = bridge_->Report(); });
    return report;
}

void BridgeThread::PingWhileTurning(std::chrono::microseconds interval, std::function<void()> ping)
{
    RunThere([&] {
        auto* timer = new QTimer(anchor_);
        QObject::connect(timer, &QTimer::timeout, anchor_, std::move(ping));
        // The cast drops fractions: 2500 µs becomes 2 ms.
        timer->start(std::chrono::duration_cast<std::chrono::milliseconds>(interval));
    });
}

void BridgeThread::SendFromConsole(const QByteArray& command)
{
    // The command is captured by value, as the lambda runs after this call has returned.
    QMetaObject::invokeMethod(
        bridge_, [bridge = bridge_, command] { bridge->SendFromInside(command, Peer::Console()); },
        Qt::QueuedConnection);
}

void BridgeThread::SendFromBroker(const QByteArray& command)
{
    QMetaObject::invokeMethod(
        bridge_, [bridge = bridge_, command] { bridge->SendFromInside(command, Peer::Broker()); },
        Qt::QueuedConnection);
}

void BridgeThread::Stop()
{
    RunThere([this] {
        bridge_->Stop();
        for (TrafficBatches* batches : batches_)
            batches->Flush();
    });
}

}  // namespace quillon

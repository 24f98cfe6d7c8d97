#include "bridge/bridge_thread.h"

namespace quillon {

BridgeThread::BridgeThread() : anchor_(new QObject)
{
    qRegisterMetaType<Peer>();
    qRegisterMetaType<SerialLineState>();
    qRegisterMetaType<TrafficEvents>();
    thread_.setObjectName(QStringLiteral("bridge"));
    anchor_->moveToThread(&thread_);
    QObject::connect(&thread_, &QThread::finished, anchor_, &QObject::deleteLater);
    thread_.start();
    RunThere([this] { bridge_ = new Bridge; });
}

BridgeThread::~BridgeThread()
{
    RunThere([this] {
        for (TrafficBatches* batches : batches_)
            delete batches;
        delete bridge_;
    });
    thread_.quit();
    thread_.wait();
}

const TrafficBatches& BridgeThread::AddBatches()
{
    TrafficBatches* batches = nullptr;
    RunThere([&] { batches = new TrafficBatches(*bridge_); });
    batches_.push_back(batches);
    return *batches;
}

int BridgeThread::Listen(int udpPort)
{
    int bound = 0;
    RunThere([&] { bound = bridge_->Listen(udpPort); });
    return bound;
}

void BridgeThread::OpenSerial(const TComPortSettings& settings)
{
    RunThere([&] { bridge_->OpenSerial(settings); });
}

void BridgeThread::Stop()
{
    RunThere([this] { bridge_->Stop(); });
}

}  // namespace quillon

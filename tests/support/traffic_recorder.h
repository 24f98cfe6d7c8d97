#pragma once

#include "bridge/bridge_thread.h"

#include <QByteArray>
#include <QObject>
#include <QStringList>

#include <vector>

namespace quillon::test {

// Everything a bridge reports, kept in order for the test to look at: from
// a bridge on this thread as it happens, or from a bridge thread in batches.
class TrafficRecorder : public QObject, private BridgeObserver {
    Q_OBJECT

public:
    explicit TrafficRecorder(Bridge& bridge);
    explicit TrafficRecorder(BridgeThread& bridge);
    ~TrafficRecorder() override;

    struct Line {
        SerialLineState state;
        QString reason;
    };

    std::vector<std::pair<Peer, QByteArray>> datagrams;
    QByteArray commands;  // every command written, one after another
    QByteArray lineReads;  // every byte the line gave, one block after another
    std::vector<std::pair<Peer, QByteArray>> answers;
    std::vector<QByteArray> nowhereToGo;
    std::vector<Peer> refused;
    QStringList failures;
    std::vector<Line> lines;
    struct Connection {
        Peer peer;
        QString name;
        QString what;
    };
    std::vector<Connection> connections;
    BridgeStatus status;  // from the latest batch

private:
    void Observe(const TrafficEvent& event, QByteArrayView bytes) override;

    Bridge* observed_ = nullptr;
};

}  // namespace quillon::test

#pragma once

#include "bridge/bridge.h"

#include <QByteArray>
#include <QObject>
#include <QStringList>

#include <vector>

namespace quillon::test {

// Everything a bridge reports, kept in order for the test to look at; the
// bridge may live on another thread.
class TrafficRecorder : public QObject {
    Q_OBJECT

public:
    explicit TrafficRecorder(const Bridge& bridge);

    struct Line {
        SerialLineState state;
        QString reason;
    };

    std::vector<std::pair<Peer, QByteArray>> datagrams;
    QByteArray commands;  // every command written, one after another
    std::vector<std::pair<Peer, QByteArray>> answers;
    std::vector<QByteArray> undelivered;
    std::vector<Peer> refused;
    QStringList failures;
    std::vector<Line> lines;
};

}  // namespace quillon::test

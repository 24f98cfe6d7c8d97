#include "tests/support/traffic_recorder.h"

namespace quillon::test {

TrafficRecorder::TrafficRecorder(const Bridge& bridge)
{
    connect(&bridge, &Bridge::datagramReceived, this,
            [this](const Peer& from, const QByteArray& datagram) { datagrams.emplace_back(from, datagram); });
    connect(&bridge, &Bridge::commandWritten, this, [this](const QByteArray& command, quint64) { commands += command; });
    connect(&bridge, &Bridge::answerSent, this,
            [this](const Peer& to, const QByteArray& answer, quint64) { answers.emplace_back(to, answer); });
    connect(&bridge, &Bridge::answerUndelivered, this,
            [this](const QByteArray& answer) { undelivered.push_back(answer); });
    connect(&bridge, &Bridge::datagramRefused, this, [this](const Peer& from, qint64) { refused.push_back(from); });
    connect(&bridge, &Bridge::failed, this, [this](const QString& message) { failures.append(message); });
    connect(&bridge, &Bridge::serialLineChanged, this,
            [this](SerialLineState state, const QString&, const QString& reason) { lines.push_back({state, reason}); });
}

}  // namespace quillon::test

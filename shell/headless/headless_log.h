#pragma once

#include "bridge/bridge_thread.h"

#include <QObject>
#include <QTimer>

#include <cstdio>
#include <set>

namespace quillon {

// What a headless run tells on standard error, one time-stamped line each:
// failures, a repeated failure counted instead of printed again (as the
// error boxes count it), the serial line whenever its state changes, and
// each refused controller once.
class HeadlessLog : public QObject {
    Q_OBJECT

public:
    // How long repeats of one failure are counted before the count is told.
    static constexpr int kRepeatSummaryMs = 10000;

    HeadlessLog(std::FILE* out, LineSettings settings);
    ~HeadlessLog() override;

    // Takes the bridge's events, which arrive from its thread.
    void Attach(BridgeThread& bridge);
    // One time-stamped line of text.
    void Print(const QString& text);

private:
    void Arrived(const TrafficBatch& batch);
    void Failure(const QString& message);
    void LineChanged(SerialLineState state, const QString& port, const QString& reason);
    void Refused(const Peer& from, const QString& name);
    void TellRepeats();

    std::FILE* out_;
    LineSettings settings_;
    QString lastFailure_;
    qint64 repeats_ = 0;
    QTimer repeatSummary_;
    std::set<Peer::Address> refusedSources_;
};

}  // namespace quillon

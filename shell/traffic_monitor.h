#pragma once

#include "bridge/bridge_thread.h"
#include "platform/line_settings.h"
#include "traffic/traffic_counters.h"
#include "traffic/traffic_filter.h"
#include "traffic/traffic_table_model.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QWidget>

namespace quillon {

class ConsoleLine;

// Every event of the bridge as a table, with counters and the line's state
// above it and a console below that sends commands to the device as a
// controller of its own.
class TrafficMonitor : public QWidget {
    Q_OBJECT
public:
    // Events show at most this long after the last refresh, at once after a
    // quiet spell: a single command's answer appears as it comes, and a
    // flood is drawn twice a second, as fast as anyone can read it, instead
    // of costing the machine a repaint for every batch.
    static constexpr int kRefreshMs = 500;

    TrafficMonitor(BridgeThread& bridge, LineSettings line, QWidget* parent = nullptr);

    const TrafficTableModel& Model() const { return model_; }
    const TrafficCounters& Counters() const { return counters_; }

private:
    void Arrived(const TrafficBatch& batch);
    // Moves the waiting events into the table, unless paused.
    void Refresh();
    void TakeWaiting();
    void ShowCounters();
    void SetPaused(bool paused);
    void Clear();
    // The event in a row of the table as shown (filtered).
    TrafficEvent ShownEvent(int row) const;
    // The rows shown (or only the selected ones) as lines of text.
    QString ShownText(bool selectedOnly) const;
    void Save();
    void SaveTo(const QString& path, bool csv);
    void SendConsoleLine();

    BridgeThread& bridge_;
    LineSettings line_;
    TrafficTableModel model_;
    TrafficFilter filter_;
    TrafficCounters counters_;
    bool paused_ = false;
    // Events not in the table yet: a table and its view take batches at a
    // pace people can read, not at the bridge's.
    QList<TrafficBatch> waiting_;
    qsizetype waitingEvents_ = 0;
    QTimer refresh_;
    QElapsedTimer sinceRefresh_;

    QLabel* counts_;
    QLabel* lineState_;
    QComboBox* kind_;
    QLineEdit* controller_;
    QPushButton* pause_;
    QTableView* table_;
    QComboBox* consoleMode_;
    ConsoleLine* console_;
    QCheckBox* endWithCr_;
    QLabel* consoleError_;
};

}  // namespace quillon

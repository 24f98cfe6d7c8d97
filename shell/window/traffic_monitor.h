#pragma once

#include "bridge/bridge_thread.h"
#include "forwarding/dialect.h"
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

#include <functional>

namespace quillon {

class ConsoleLine;

// Every event of the bridge as a table, with counters and the line's state
// above it and a console below that sends commands to the device as a
// controller of its own. The bridge may run in this program or in another
// one it is attached to.
class TrafficMonitor : public QWidget {
    Q_OBJECT
public:
    using ConsoleSend = std::function<void(const QByteArray& command)>;

    // Events show at most this long after the last refresh, at once after a
    // quiet spell: a single command's answer appears as it comes, and a
    // flood is drawn twice a second, as fast as anyone can read it, instead
    // of costing the machine a repaint for every batch.
    static constexpr int kRefreshMs = 500;

    // Shows what arrives through Arrived; the console sends through `sendFromConsole`.
    // The counters name `protocol`.
    TrafficMonitor(LineSettings line, QString protocol, ConsoleSend sendFromConsole, QWidget* parent = nullptr);
    // Shows the bridge of this program.
    TrafficMonitor(BridgeThread& bridge, LineSettings line, QString protocol = QLatin1StringView(BangDialect().name),
                   QWidget* parent = nullptr);

    void Arrived(const TrafficBatch& batch);
    // The bridge can no longer be reached: what is shown stays, the console
    // goes quiet, and `why` says what happened.
    void Detached(const QString& why);

    const TrafficTableModel& Model() const { return model_; }
    const TrafficCounters& Counters() const { return counters_; }

private:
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

    ConsoleSend send_;
    LineSettings line_;
    QString protocol_;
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

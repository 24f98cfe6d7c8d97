#pragma once

#include "bridge/traffic_batch.h"
#include "bridge/traffic_event.h"
#include "platform/line_settings.h"

#include <QAbstractTableModel>
#include <QByteArrayView>
#include <QList>

#include <deque>

namespace quillon {

// The latest events for a table: at most `capacity` rows, the oldest
// dropping off (and counted) as new ones come. The batches are kept as they
// came, shared with whoever else holds them, so a flood costs the window no
// copy and no allocation per event; text is made only for the rows a view
// asks for.
class TrafficTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Time, What, Controller, Length, Text, Hex, ColumnCount };

    static constexpr qsizetype kDefaultCapacity = 10000;
    explicit TrafficTableModel(LineSettings line, qsizetype capacity = kDefaultCapacity, QObject* parent = nullptr);

    // All of them as one insertion, so that views and filters do their work
    // once.
    void Append(const QList<TrafficBatch>& batches);
    void Clear();
    // The event in a row without its bytes, which are Bytes(row).
    const TrafficEvent& Header(int row) const;
    QByteArrayView Bytes(int row) const;
    // The event with a copy of its bytes.
    TrafficEvent Event(int row) const;
    // Events that dropped off the front (or never got in) since the last
    // Clear().
    qint64 Dropped() const { return dropped_; }
    void CountDropped(qint64 count) { dropped_ += count; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    struct Held {
        TrafficBatch batch;
        qint64 first;  // the number of its event 0; events are numbered from the first ever held
    };
    // The batch holding a row, and the row's index in it.
    std::pair<const TrafficBatch*, qsizetype> Find(int row) const;
    void DropOldest(qsizetype count);

    LineSettings line_;
    qsizetype capacity_;
    std::deque<Held> held_;
    qint64 firstShown_ = 0;  // the number of row 0
    qsizetype count_ = 0;
    qint64 dropped_ = 0;
};

}  // namespace quillon

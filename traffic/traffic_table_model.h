#pragma once

#include "bridge/traffic_event.h"
#include "platform/com_port_settings.h"

#include <QAbstractTableModel>

#include <vector>

namespace quillon {

// The latest events for a table: a ring of at most `capacity` events, the
// oldest dropping off (and counted) as new ones come. Text is made only for
// the rows a view asks for, so a flood costs little more than the copies.
class TrafficTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Time, What, Controller, Length, Text, Hex, ColumnCount };
    // The event itself, for filters and for copying or saving rows.
    static constexpr int kEventRole = Qt::UserRole;

    static constexpr qsizetype kDefaultCapacity = 10000;
    explicit TrafficTableModel(TComPortSettings line, qsizetype capacity = kDefaultCapacity,
                               QObject* parent = nullptr);

    void Append(TrafficEvents events);
    void Clear();
    const TrafficEvent& Event(int row) const;
    // Events that dropped off the front (or never got in) since the last
    // Clear().
    qint64 Dropped() const { return dropped_; }
    void CountDropped(qint64 count) { dropped_ += count; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    void DropOldest(qsizetype count);

    TComPortSettings line_;
    qsizetype capacity_;
    std::vector<TrafficEvent> ring_;
    // Row 0 is ring_[first_]; until the ring is full, rows never wrap.
    qsizetype first_ = 0;
    qsizetype count_ = 0;
    qint64 dropped_ = 0;
};

}  // namespace quillon

#include "traffic/traffic_table_model.h"

#include "traffic/traffic_text.h"

#include <algorithm>
#include <utility>

namespace quillon {

TrafficTableModel::TrafficTableModel(TComPortSettings line, qsizetype capacity, QObject* parent)
    : QAbstractTableModel(parent), line_(std::move(line)), capacity_(capacity)
{
    ring_.reserve(std::size_t(capacity_));
}

void TrafficTableModel::Append(TrafficEvents events)
{
    if (events.isEmpty())
        return;
    // Of a batch longer than the table, only its end could be seen.
    const qsizetype skipped = std::max<qsizetype>(0, events.size() - capacity_);
    const qsizetype adding = events.size() - skipped;
    dropped_ += skipped;
    DropOldest(std::max<qsizetype>(0, count_ + adding - capacity_));

    beginInsertRows({}, int(count_), int(count_ + adding) - 1);
    for (qsizetype i = skipped; i < events.size(); ++i) {
        if (qsizetype(ring_.size()) < capacity_)
            ring_.push_back(std::move(events[i]));
        else
            ring_[std::size_t((first_ + count_) % capacity_)] = std::move(events[i]);
        ++count_;
    }
    endInsertRows();
}

void TrafficTableModel::DropOldest(qsizetype count)
{
    if (count <= 0)
        return;
    beginRemoveRows({}, 0, int(count) - 1);
    first_ = (first_ + count) % capacity_;
    count_ -= count;
    dropped_ += count;
    endRemoveRows();
}

void TrafficTableModel::Clear()
{
    beginResetModel();
    ring_.clear();
    first_ = 0;
    count_ = 0;
    dropped_ = 0;
    endResetModel();
}

const TrafficEvent& TrafficTableModel::Event(int row) const
{
    return ring_[std::size_t((first_ + row) % capacity_)];
}

int TrafficTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(count_);
}

int TrafficTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TrafficTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    const TrafficEvent& event = Event(index.row());
    if (role == kEventRole)
        return QVariant::fromValue(event);
    if (role == Qt::TextAlignmentRole && index.column() == Length)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case Time: return TimeOfDay(event.usSinceEpoch);
    case What: return KindName(event.kind);
    case Controller: return PeerText(event);
    case Length: return event.bytes.isEmpty() ? QVariant() : QVariant(event.bytes.size());
    case Text: return EventText(event, line_);
    case Hex: return HexText(event.bytes);
    }
    return {};
}

QVariant TrafficTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const QStringList kTitles = {QStringLiteral("Time"),   QStringLiteral("What"),
                                        QStringLiteral("Controller"), QStringLiteral("Length"),
                                        QStringLiteral("Text"),   QStringLiteral("Hex")};
    return kTitles.value(section);
}

}  // namespace quillon

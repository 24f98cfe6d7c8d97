/*
 * Serves the latest events as table rows straight out of the batches that brought them. Events
 * carry running numbers: firstShown_ is the number of row 0, and each held batch knows the number
 * of its first event, so dropping old rows moves one counter instead of renumbering. Append makes
 * room first and then inserts, and the row accessors and data() go through Find to turn a row into
 * a batch and an index.
 */
#include "traffic/traffic_table_model.h"

#include "traffic/traffic_text.h"

#include <algorithm>
#include <utility>

namespace quillon {

TrafficTableModel::TrafficTableModel(LineSettings line, qsizetype capacity, QObject* parent)
    : QAbstractTableModel(parent), line_(std::move(line)), capacity_(capacity)
{
}

void TrafficTableModel::Append(const QList<TrafficBatch>& batches)
{
    qsizetype total = 0;
    for (const TrafficBatch& batch : batches)
        total += batch.size();
    if (total == 0)
        return;
    // Of more events than the table holds, only the last ones could be seen.
    qsizetype skipped = std::max<qsizetype>(0, total - capacity_);
    // With a capacity of 10000, 12000 new events give 2000 skipped and 10000 adding, and every row
    // already there is dropped.
    const qsizetype adding = total - skipped;
    dropped_ += skipped;
    // Removal comes before insertion so that views get two separate changes and the table stays
    // within its capacity.
    DropOldest(std::max<qsizetype>(0, count_ + adding - capacity_));

    beginInsertRows({}, int(count_), int(count_ + adding) - 1);
    for (const TrafficBatch& batch : batches) {
        // This also passes over empty batches, so that none is held and no two held batches share
        // a first number.
        if (skipped >= batch.size()) {
            skipped -= batch.size();
            continue;
        }
        // Only when skipping is the table empty here, so the batch may start
        // before row 0.
        held_.push_back({batch, firstShown_ + count_ - skipped});
        count_ += batch.size() - skipped;
        skipped = 0;
    }
    endInsertRows();
}

// A batch is let go only when its last event has dropped off; until then one partly shown at the
// front is kept whole. The counters change between the begin and end calls, as Qt's models
// require.
void TrafficTableModel::DropOldest(qsizetype count)
{
    if (count <= 0)
        return;
    beginRemoveRows({}, 0, int(count) - 1);
    firstShown_ += count;
    count_ -= count;
    dropped_ += count;
    while (!held_.empty() && held_.front().first + held_.front().batch.size() <= firstShown_)
        held_.pop_front();
    endRemoveRows();
}

void TrafficTableModel::Clear()
{
    beginResetModel();
    held_.clear();
    firstShown_ = 0;
    count_ = 0;
    dropped_ = 0;
    endResetModel();
}

// The row must be below count_. The batch wanted is the one before the first that starts after the
// number: with batches starting at 0, 100 and 250, number 120 gives the second batch and index 20.
// The pointer leads into held_ and is good only until that batch is dropped or cleared.
std::pair<const TrafficBatch*, qsizetype> TrafficTableModel::Find(int row) const
{
    const qint64 number = firstShown_ + row;
    const auto after =
        std::upper_bound(held_.begin(), held_.end(), number, [](qint64 n, const Held& held) { return n < held.first; });
    const Held& held = *std::prev(after);
    return {&held.batch, qsizetype(number - held.first)};
}

const TrafficEvent& TrafficTableModel::Header(int row) const
{
    const auto [batch, index] = Find(row);
    return batch->Header(index);
}

QByteArrayView TrafficTableModel::Bytes(int row) const
{
    const auto [batch, index] = Find(row);
    return batch->Bytes(index);
}

TrafficEvent TrafficTableModel::Event(int row) const
{
    const auto [batch, index] = Find(row);
    return batch->Event(index);
}

int TrafficTableModel::rowCount(const QModelIndex& parent) const
{
    // A table's cells have no children, so any valid parent gets zero rows.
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
    if (role == Qt::TextAlignmentRole && index.column() == Length)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return {};
    const TrafficEvent& event = Header(index.row());
    switch (index.column()) {
    case Time: return TimeOfDay(event.usSinceEpoch);
    case What: return KindName(event.kind);
    case Controller: return PeerText(event);
    case Length: {
        const qsizetype length = Bytes(index.row()).size();
        return length == 0 ? QVariant() : QVariant(length);
    }
    // Only this column needs the whole event with its copied bytes; the others make do with the
    // header or a view.
    case Text: return EventText(Event(index.row()), line_);
    case Hex: return HexText(Bytes(index.row()));
    }
    return {};
}

QVariant TrafficTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    // The titles stand in the order of the Column enumeration; a section outside it gets an empty
    // title.
    static const QStringList kTitles = {QStringLiteral("Time"),   QStringLiteral("What"), QStringLiteral("Controller"),
                                        QStringLiteral("Length"), QStringLiteral("Text"), QStringLiteral("Hex")};
    return kTitles.value(section);
}

}  // namespace quillon

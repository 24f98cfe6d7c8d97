/*
 * Narrows the traffic table to the rows that match a kind and a piece of controller text, both
 * when both are set; each setter has the rows judged again.
 */
#include "traffic/traffic_filter.h"

#include "traffic/traffic_table_model.h"
#include "traffic/traffic_text.h"

namespace quillon {

void TrafficFilter::SetKind(std::optional<TrafficEvent::Kind> kind)
{
    kind_ = kind;
    invalidateRowsFilter();
}

void TrafficFilter::SetController(const QString& text)
{
    controller_ = text.trimmed();
    invalidateRowsFilter();
}

bool TrafficFilter::filterAcceptsRow(int sourceRow, const QModelIndex&) const
{
    if (!kind_ && controller_.isEmpty())
        return true;
    // The cast requires the source model to be a TrafficTableModel. Header spares a copy of the
    // event's bytes.
    const TrafficEvent& event = static_cast<const TrafficTableModel*>(sourceModel())->Header(sourceRow);
    if (kind_ && event.kind != *kind_)
        return false;
    return controller_.isEmpty() || PeerText(event).contains(controller_);
}

}  // namespace quillon

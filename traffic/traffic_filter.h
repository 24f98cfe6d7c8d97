#pragma once

#include "bridge/traffic_event.h"

#include <QSortFilterProxyModel>

#include <optional>

namespace quillon {

// Rows of a TrafficTableModel of one kind and from or to one controller.
class TrafficFilter : public QSortFilterProxyModel {
    Q_OBJECT
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;
    // Every kind when empty.
    void SetKind(std::optional<TrafficEvent::Kind> kind);
    // Rows whose controller ("10.0.0.5:5000", "console") contains `text`;
    // every row when it is empty.
    void SetController(const QString& text);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    std::optional<TrafficEvent::Kind> kind_;
    QString controller_;
};

}  // namespace quillon

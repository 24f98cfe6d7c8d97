#pragma once

#include <QString>
#include <QStringList>

namespace quillon {

// The known name the user most likely meant by `key`; empty when none is
// near enough to suggest.
QString Nearest(const QString& key, const QStringList& known);

}  // namespace quillon

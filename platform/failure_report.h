#pragma once

#include <QString>

#include <functional>

namespace quillon {

// Where failures that escape an event handler end up: the application's
// error box in the program, a recorder in tests. Exceptions must never cross
// Qt's event loop, so every component calls its handlers through RunGuarded.
using FailureHandler = std::function<void(const QString& message)>;

void SetFailureHandler(FailureHandler handler);
void ReportFailure(const QString& message);

// Runs `handler`; a failure it throws is reported instead of propagated.
void RunGuarded(const std::function<void()>& handler);

}  // namespace quillon

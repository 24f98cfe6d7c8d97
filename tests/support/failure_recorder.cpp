/*
 * Collects reported failures through a handler that captures this, so the destructor must unset
 * it.
 */
#include "tests/support/failure_recorder.h"

#include "platform/failure_report.h"

namespace quillon::test {

FailureRecorder::FailureRecorder()
{
    SetFailureHandler([this](const QString& message) { messages_.append(message); });
}

FailureRecorder::~FailureRecorder()
{
    SetFailureHandler(nullptr);
}

}  // namespace quillon::test

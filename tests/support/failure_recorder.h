#pragma once

#include <QStringList>

namespace quillon::test {

// Collects the failures the components report while it lives.
class FailureRecorder {
public:
    FailureRecorder();
    ~FailureRecorder();
    FailureRecorder(const FailureRecorder&) = delete;
    FailureRecorder& operator=(const FailureRecorder&) = delete;

    const QStringList& Messages() const { return messages_; }

private:
    QStringList messages_;
};

}  // namespace quillon::test

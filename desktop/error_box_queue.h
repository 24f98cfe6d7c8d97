#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>

#include <deque>

namespace quillon {

// Error boxes that never block the code that failed: one box is on screen at
// a time, the rest wait in order and appear as each is closed. A failure
// that repeats the one before it is counted, not queued again, and the queue
// is bounded, so a flood of failures costs neither memory nor stack.
class ErrorBoxQueue : public QObject {
    Q_OBJECT

public:
    static constexpr std::size_t kMaxWaiting = 100;

    explicit ErrorBoxQueue(QString caption);
    ~ErrorBoxQueue() override;

    void Show(const QString& text);

    QMessageBox* Current() const { return current_; }
    std::size_t Waiting() const { return waiting_.size(); }
    long long Received() const { return received_; }

private:
    struct Entry {
        QString text;
        long long times = 1;
    };

    static QString BoxText(const Entry& entry);
    void ShowNext();

    QString caption_;
    std::deque<Entry> waiting_;
    Entry shown_;
    QPointer<QMessageBox> current_;
    long long notQueued_ = 0;
    long long received_ = 0;
};

}  // namespace quillon

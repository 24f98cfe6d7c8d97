/*
 * Show merges a repeated failure into the entry it repeats or queues it, and ShowNext moves the
 * front entry into a box when none is open. Closing a box schedules ShowNext again, which carries
 * the queue on until it is empty.
 */
#include "desktop/error_box_queue.h"

#include <utility>

namespace quillon {

ErrorBoxQueue::ErrorBoxQueue(QString caption) : caption_(std::move(caption))
{
}

ErrorBoxQueue::~ErrorBoxQueue()
{
    delete current_.data();
}

QString ErrorBoxQueue::BoxText(const Entry& entry)
{
    if (entry.times == 1)
        return entry.text;
    return QStringLiteral("%1\n\n(%2 times)").arg(entry.text).arg(entry.times);
}

void ErrorBoxQueue::Show(const QString& text)
{
    ++received_;
    if (!waiting_.empty() && waiting_.back().text == text) {
        ++waiting_.back().times;
        return;
    }
    // Merges into the open box only when nothing waits; otherwise the repeat would jump ahead of
    // later failures.
    if (waiting_.empty() && current_ && shown_.text == text) {
        ++shown_.times;
        current_->setText(BoxText(shown_));
        return;
    }
    if (waiting_.size() >= kMaxWaiting) {
        ++notQueued_;
        return;
    }
    waiting_.push_back({text});
    if (!current_)
        ShowNext();
}

void ErrorBoxQueue::ShowNext()
{
    if (current_)
        return;
    // Failures beyond the bound are summed up in one last box once the queue has drained.
    if (waiting_.empty() && notQueued_ > 0) {
        waiting_.push_back({QStringLiteral("%1 more failures were not shown.").arg(notQueued_)});
        notQueued_ = 0;
    }
    if (waiting_.empty())
        return;
    shown_ = std::move(waiting_.front());
    waiting_.pop_front();

    auto* box = new QMessageBox(QMessageBox::Critical, caption_, BoxText(shown_), QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Modal so it stays above a setup dialog that is open, yet shown without
    // a nested loop: the handler that failed returns at once.
    box->setWindowModality(Qt::ApplicationModal);
    connect(box, &QMessageBox::finished, this, [this] {
        // The closing box still exists here, so current_ is cleared by hand or ShowNext would
        // return early. The queued call opens the next box after this one's closing is done.
        current_ = nullptr;
        QMetaObject::invokeMethod(this, &ErrorBoxQueue::ShowNext, Qt::QueuedConnection);
    });
    current_ = box;
    box->show();
}

}  // namespace quillon

/*
 * Recalls sent lines into the input on Up and Down.
 */
#include "shell/window/console_line.h"

#include <QKeyEvent>

namespace quillon {

void ConsoleLine::Sent()
{
    // Only a repeat of the newest entry is skipped: a, b, a keeps three.
    if (history_.isEmpty() || history_.back() != text())
        history_.append(text());
    if (history_.size() > kHistoryKept)
        history_.removeFirst();
    position_ = history_.size();
    typing_.clear();
    clear();
}

void ConsoleLine::keyPressEvent(QKeyEvent* event)
{
    const bool up = event->key() == Qt::Key_Up;
    if (!up && event->key() != Qt::Key_Down) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    // The draft is saved on leaving it, so Down past the newest entry brings it back.
    if (position_ == history_.size())
        typing_ = text();
    position_ = std::clamp<qsizetype>(position_ + (up ? -1 : 1), 0, history_.size());
    setText(position_ == history_.size() ? typing_ : history_[position_]);
}

}  // namespace quillon

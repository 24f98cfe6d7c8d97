#pragma once

#include <QLineEdit>
#include <QStringList>

namespace quillon {

// The console's input line: Up and Down walk through what was sent before,
// as in a shell.
class ConsoleLine : public QLineEdit {
    Q_OBJECT
public:
    static constexpr qsizetype kHistoryKept = 100;
    using QLineEdit::QLineEdit;
    // Remembers the line as sent and empties it.
    void Sent();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QStringList history_;
    qsizetype position_ = 0;  // history_.size() is the line being typed
    QString typing_;
};

}  // namespace quillon

#pragma once

#include "platform/line_settings.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QSocketNotifier>
#include <QString>

#include <functional>
#include <memory>

namespace quillon {

// A pseudo-terminal that stands in for a serial port: programs open it by
// a link at a path of the user's choice, and what they write, and each
// setting they make, comes out here. The link goes when this does. Nothing
// here waits: what the terminal cannot take yet waits in memory.
class VirtualTerminal : public QObject {
    Q_OBJECT

public:
    struct Made {
        std::unique_ptr<VirtualTerminal> terminal;
        // Why there is none, in one line that names the path.
        QString error;
        // What was made but not as asked (the group), in one line; empty
        // when all went as asked.
        QString warning;
    };
    // A terminal in raw mode at `initial`'s speed, stop bits and flow
    // control, linked at `link`, read and written by its owner's group
    // "dialout" as a serial port is.
    static Made Make(const QString& link, const LineSettings& initial);
    // Empty when `link` may be made: nothing there yet, or a link that an
    // earlier run left to a terminal no running one holds.
    static QString LinkProblem(const QString& link);
    ~VirtualTerminal() override;

    // The terminal's own name, /dev/pts/N.
    const QString& TerminalPath() const { return terminalPath_; }
    // The speed, stop bits and flow control in force (data bits and parity
    // as the terminal holds them, which Linux keeps at 8 and none).
    LineSettings Settings() const;
    // Bytes for the program, behind what waits.
    void Write(QByteArrayView bytes);
    // What the program has not taken yet.
    qsizetype Waiting() const { return pending_.size() - pendingFrom_; }
    // While paused, what the program writes stays in the terminal: the
    // program is held back as by a line's flow control.
    void PauseReading(bool paused);

    // What the program wrote, valid during the call only.
    std::function<void(QByteArrayView bytes)> OnBytes;
    // The program changed the terminal's settings.
    std::function<void(const LineSettings& settings)> OnSettings;
    // Some of what waited went to the program.
    std::function<void()> OnTaken;

private:
    VirtualTerminal(int master, int slave, QString terminalPath, QString link);
    void Readable();
    void WritePending();
    void KeepExtendedProcessing();

    int master_;
    // Held open so that the terminal lives, and keeps its settings, while
    // no program has it open.
    int slave_;
    QString terminalPath_;
    QString link_;
    // What the terminal has not taken yet, from pendingFrom_ on: a partial
    // write moves the start, not the bytes.
    QByteArray pending_;
    qsizetype pendingFrom_ = 0;
    QByteArray buffer_;
    std::unique_ptr<QSocketNotifier> reader_;
    std::unique_ptr<QSocketNotifier> writer_;
};

}  // namespace quillon

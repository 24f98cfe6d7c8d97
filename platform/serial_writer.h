#pragma once

#include "forwarding/line_output.h"

#include <QObject>
#include <QSerialPort>
#include <QSocketNotifier>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>

namespace quillon {

// A held write gives up after a fixed part plus a part per byte, counted
// from the moment its turn comes.
inline constexpr int kWriteDeadlineFixedMs = 1000;
inline constexpr int kWriteDeadlinePerByteMs = 100;
qint64 WriteDeadlineMs(qsizetype bytes);

// The serial line's output direction. Writes go to the driver at once when
// nothing waits before them; what the line cannot take now (a device that
// holds it with XOFF or CTS, a slow line) waits in order, is written as the
// line takes it, and never holds up the thread. Each write has its own
// deadline from the moment its turn comes.
class SerialWriter : public QObject {
    Q_OBJECT

public:
    // What may wait for a held line: two of the longest commands a
    // datagram can carry, or thousands of ordinary ones. The bound keeps a
    // stuck line from eating memory; a command past it is refused whole.
    static constexpr qsizetype kMaxWaitingBytes = 131072;

    explicit SerialWriter(QSerialPort& port, QObject* parent = nullptr);
    ~SerialWriter() override;

    // As LineOutput::Write on an open port; a write the driver refuses is
    // refused with `systemError` set and nothing queued.
    WriteResult Write(QByteArrayView bytes, quint64 tag, int& systemError);
    // The port is about to close: every queued write is dropped. With a
    // `reason`, the first is told as failed with it and the lost line, and
    // the count of the others. Returns whether anything was dropped.
    bool DropAll(const QString& reason = {});

    // A queued write the line took whole, and one that ended otherwise; in
    // the order the writes were handed over. Either may write again.
    std::function<void(quint64 tag, QByteArrayView bytes)> OnFinished;
    std::function<void(quint64 tag, const WriteFailure& failure)> OnFailed;
    // The driver refused a queued write: the line is gone. The owner closes
    // it, which drops what waits.
    std::function<void(int systemError)> OnLineFailed;

private:
    struct Pending {
        QByteArray bytes;
        quint64 tag = 0;
        qsizetype sent = 0;
        bool started = false;
    };

    // Hands on what the driver takes of the first write; false when the
    // line failed.
    bool HandOn(int& systemError);
    void StartNext();
    // The first write's rest waits for the line, against its deadline.
    void WaitForTheRest();
    Pending TakeFirst();
    void LineWritable();
    void DeadlinePassed();
    void WaitForLine(bool waiting);

    QSerialPort& port_;
    std::deque<Pending> queue_;
    qsizetype waitingBytes_ = 0;
    std::unique_ptr<QSocketNotifier> writable_;
    QTimer deadline_;
};

}  // namespace quillon

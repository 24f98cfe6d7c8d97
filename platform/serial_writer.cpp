#include "platform/serial_writer.h"

#include "platform/serial_line_os.h"

namespace quillon {

qint64 WriteDeadlineMs(qsizetype bytes)
{
    return kWriteDeadlineFixedMs + kWriteDeadlinePerByteMs * qint64(bytes);
}

SerialWriter::SerialWriter(QSerialPort& port, QObject* parent) : QObject(parent), port_(port)
{
    deadline_.setSingleShot(true);
    // A coarse timer may fire up to 5 % early; a write must have all its time.
    deadline_.setTimerType(Qt::PreciseTimer);
    connect(&deadline_, &QTimer::timeout, this, &SerialWriter::DeadlinePassed);
}

SerialWriter::~SerialWriter() = default;

WriteResult SerialWriter::Write(QByteArrayView bytes, quint64 tag, int& systemError)
{
    if (bytes.isEmpty())
        return {};
    if (!queue_.empty()) {
        if (waitingBytes_ + bytes.size() > kMaxWaitingBytes) {
            return {WriteResult::Outcome::Refused,
                    QStringLiteral("Command refused: more than %1 bytes would be waiting for the line")
                        .arg(kMaxWaitingBytes)};
        }
        queue_.push_back({bytes.toByteArray(), tag});
        waitingBytes_ += bytes.size();
        return {WriteResult::Outcome::Queued};
    }
    // Most commands fit the driver's buffer at once and are done here; only
    // what the line does not take now is copied and waited for.
    const qint64 taken = serial_line_os::WriteNow(port_, bytes, systemError);
    if (taken < 0)
        return {WriteResult::Outcome::Refused, {}, true};
    if (taken == bytes.size())
        return {};
    queue_.push_back({bytes.toByteArray(), tag, qsizetype(taken), true});
    waitingBytes_ += bytes.size();
    WaitForTheRest();
    return {WriteResult::Outcome::Queued};
}

void SerialWriter::WaitForTheRest()
{
    deadline_.start(int(WriteDeadlineMs(queue_.front().bytes.size())));
    WaitForLine(true);
}

SerialWriter::Pending SerialWriter::TakeFirst()
{
    Pending first = std::move(queue_.front());
    queue_.pop_front();
    waitingBytes_ -= first.bytes.size();
    return first;
}

bool SerialWriter::HandOn(int& systemError)
{
    Pending& first = queue_.front();
    const qint64 taken = serial_line_os::WriteNow(port_, QByteArrayView(first.bytes).sliced(first.sent), systemError);
    if (taken < 0)
        return false;
    first.sent += qsizetype(taken);
    return true;
}

// Starts the writes whose turn has come, one after the other while the line
// takes them whole; stops at the first it has to wait for.
void SerialWriter::StartNext()
{
    while (!queue_.empty() && !queue_.front().started) {
        Pending& first = queue_.front();
        first.started = true;
        int systemError = 0;
        if (!HandOn(systemError)) {
            OnLineFailed(systemError);
            return;
        }
        if (first.sent < first.bytes.size()) {
            WaitForTheRest();
            return;
        }
        const Pending done = TakeFirst();
        OnFinished(done.tag, done.bytes);
    }
}

void SerialWriter::LineWritable()
{
    if (queue_.empty()) {
        WaitForLine(false);
        return;
    }
    int systemError = 0;
    if (!HandOn(systemError)) {
        WaitForLine(false);
        OnLineFailed(systemError);
        return;
    }
    if (queue_.front().sent < queue_.front().bytes.size())
        return;
    deadline_.stop();
    WaitForLine(false);
    const Pending done = TakeFirst();
    OnFinished(done.tag, done.bytes);
    StartNext();
}

// What the driver already took goes out when the line frees; the rest is
// dropped, so that it can never reach the device glued to a later command.
void SerialWriter::DeadlinePassed()
{
    if (queue_.empty() || !queue_.front().started)
        return;
    WaitForLine(false);
    const Pending late = TakeFirst();
    OnFailed(late.tag, {QStringLiteral("Write timed out: %1 of %2 bytes sent").arg(late.sent).arg(late.bytes.size())});
    StartNext();
}

bool SerialWriter::DropAll(const QString& reason)
{
    deadline_.stop();
    WaitForLine(false);
    if (writable_)
        writable_.release()->deleteLater();  // this may run inside its own signal
    if (queue_.empty())
        return false;
    const quint64 first = queue_.front().tag;
    const qsizetype behind = qsizetype(queue_.size()) - 1;
    queue_.clear();
    waitingBytes_ = 0;
    if (!reason.isEmpty())
        OnFailed(first, {reason, true, behind});
    return true;
}

// The notifier is made for the descriptor open now, the first time the
// line makes a write wait; the port's descriptor changes when it reopens.
void SerialWriter::WaitForLine(bool waiting)
{
    if (!waiting) {
        if (writable_)
            writable_->setEnabled(false);
        return;
    }
    if (!writable_) {
        writable_ = std::make_unique<QSocketNotifier>(qintptr(port_.handle()), QSocketNotifier::Write);
        connect(writable_.get(), &QSocketNotifier::activated, this, &SerialWriter::LineWritable);
    }
    writable_->setEnabled(true);
}

}  // namespace quillon

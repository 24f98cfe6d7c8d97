/*
 * Turns the bridge's event batches into time-stamped lines on a stdio stream. Attach subscribes,
 * Arrived hands each event on by its kind, and the handlers write through Print. Failure and
 * TellRepeats share the last failure's text, a count of its repeats and a single-shot timer.
 * Refused remembers the addresses it has told.
 */
#include "shell/headless/headless_log.h"

#include "traffic/line_description.h"

#include <QDateTime>

#include <utility>

namespace quillon {

HeadlessLog::HeadlessLog(std::FILE* out, LineSettings settings) : out_(out), settings_(std::move(settings))
{
    // Runs only while repeats wait to be told: the first repeat starts it, TellRepeats stops it.
    repeatSummary_.setSingleShot(true);
    repeatSummary_.setInterval(kRepeatSummaryMs);
    connect(&repeatSummary_, &QTimer::timeout, this, &HeadlessLog::TellRepeats);
}

HeadlessLog::~HeadlessLog()
{
    // Tells a count still waiting for its timer, so out_ must stay open until this object is gone.
    TellRepeats();
}

void HeadlessLog::Attach(BridgeThread& bridge)
{
    bridge.Observe(TrafficDetail::ReportsOnly, this, &HeadlessLog::Arrived);
}

void HeadlessLog::Arrived(const TrafficBatch& batch)
{
    for (qsizetype i = 0; i < batch.size(); ++i) {
        const TrafficEvent& event = batch.Header(i);
        switch (event.kind) {
        case TrafficEvent::Kind::Failure: Failure(event.text); break;
        case TrafficEvent::Kind::SerialLine: LineChanged(event.lineState, event.text, event.reason); break;
        case TrafficEvent::Kind::DatagramRefused: Refused(event.peer, event.text); break;
        case TrafficEvent::Kind::Connection:
            // Controllers come and go unremarked; where the connection
            // the bridge keeps up stands is worth a line.
            if (event.peer.Unspecified())
                Print(QStringLiteral("connection: ") + event.reason);
            break;
        case TrafficEvent::Kind::DatagramReceived:
        case TrafficEvent::Kind::CommandWritten:
        case TrafficEvent::Kind::AnswerSent:
        case TrafficEvent::Kind::AnswerNowhereToGo:
        case TrafficEvent::Kind::LineRead: break;
        }
    }
}

void HeadlessLog::Print(const QString& text)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    std::fprintf(out_, "%s %s\n", qUtf8Printable(stamp), qUtf8Printable(text));
    // Without the flush, lines would sit in the buffer whenever the stream is a file or a pipe.
    std::fflush(out_);
}

void HeadlessLog::Failure(const QString& message)
{
    // Only the latest failure is compared. A, A, B, A prints A, then "A (1 more times)" and B,
    // then A in full again.
    if (message == lastFailure_) {
        ++repeats_;
        // Restarting a running timer would put the summary off for as long as repeats keep coming.
        if (!repeatSummary_.isActive())
            repeatSummary_.start();
        return;
    }
    // Has to come before lastFailure_ changes, since the summary quotes it.
    TellRepeats();
    lastFailure_ = message;
    Print(QStringLiteral("failure: ") + message);
}

void HeadlessLog::TellRepeats()
{
    repeatSummary_.stop();
    if (repeats_ == 0)
        return;
    Print(QStringLiteral("failure: %1 (%2 more times)").arg(lastFailure_).arg(repeats_));
    // lastFailure_ stays, so the same failure coming later is counted, not printed in full.
    repeats_ = 0;
}

void HeadlessLog::LineChanged(SerialLineState state, const QString& port, const QString& reason)
{
    Print(LineStateText(state, port, reason, settings_, LineWords::Change));
}

void HeadlessLog::Refused(const Peer& from, const QString& name)
{
    // Keyed by address alone: after a refused datagram, a refused connection from the same address
    // is silent too.
    if (refusedSources_.contains(from.address))
        return;
    refusedSources_.insert(from.address);
    if (!name.isEmpty()) {
        Print(QStringLiteral("refused the connection of %1 from %2: neither is in the allowed list (each further "
                             "one from that address is refused without a line)")
                  .arg(name, from.Host()));
        return;
    }
    Print(QStringLiteral("refused %1 from %2: it is not in the allowed list (each further one is dropped "
                         "and counted without a line)")
              .arg(from.OnConnection() ? QStringLiteral("connections") : QStringLiteral("datagrams"), from.Host()));
}

}  // namespace quillon

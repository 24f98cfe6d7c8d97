/*
 * Joins one serial line to controllers on UDP, on TCP connections and inside the program, and
 * keeps the counts that Report hands out. Commands from these sources meet in Command, which
 * passes them to hold_; bytes from the line go to hold_ as well. forwarding_, hold_ and
 * connections_ are given the bridge itself to call back. A remote serial port's session may hold
 * the line for a time, after which the configured settings return. Apply stores the configuration
 * that OpenLine reads, so it comes first. What happens is told to the observers through Tell.
 */
#include "bridge/bridge.h"

#include <algorithm>

namespace quillon {

Bridge::Bridge(QObject* parent)
    : QObject(parent), forwarding_(serialLine_, *this, *this, *this, *this), connections_(*this),
      hold_(forwarding_, *this, *this)
{
    udpEndpoint_.OnDatagram = [this](QByteArrayView datagram, const Peer& from) { Command(datagram, from); };
    serialLine_.OnReceived = [this](QByteArrayView bytes) {
        // Told before hold_ sees the bytes, so an observer gets the raw read ahead of the events
        // it leads to.
        if (!observers_.empty())
            Tell({.kind = TrafficEvent::Kind::LineRead}, bytes);
        hold_.FromLine(bytes);
    };
    serialLine_.OnWriteFinished = [this](quint64 tag, QByteArrayView bytes) {
        // The tag says whose write this was: the remote port session's or forwarding_'s. The
        // session may have ended while its write was still under way, hence the check before it is
        // told.
        if (tag == RemotePortSession::kWriteTag) {
            RemotePortWritten(bytes);
            if (remotePort_)
                remotePort_->LineTookWrite();
        } else {
            forwarding_.WriteFinished(tag, bytes);
        }
    };
    serialLine_.OnWriteFailed = [this](quint64 tag, const WriteFailure& failure) {
        if (tag == RemotePortSession::kWriteTag)
            Failed(failure.message);
        else
            forwarding_.WriteFailed(tag, failure);
    };
    connect(&modemCheck_, &QTimer::timeout, this, [this] {
        if (remotePort_)
            remotePort_->CheckModem();
    });
    connect(&lineErrorCheck_, &QTimer::timeout, this, &Bridge::CheckLineErrors);
    connect(&serialLine_, &SerialLine::Failed, this, &Bridge::Failed);
    connect(&serialLine_, &SerialLine::LineStateChanged, this, &Bridge::LineChanged);
    silenceTimer_.setSingleShot(true);
    // A coarse Qt timer may be off by some five percent, which could end an answer's gap too
    // early. answerTimer_ keeps the default, since CheckAnswerDeadline looks at the clock again
    // anyway.
    silenceTimer_.setTimerType(Qt::PreciseTimer);
    connect(&silenceTimer_, &QTimer::timeout, this, [this] { forwarding_.AnswerGapElapsed(); });
    answerTimer_.setSingleShot(true);
    connect(&answerTimer_, &QTimer::timeout, this, &Bridge::CheckAnswerDeadline);
    // StartWaiting and CheckAnswerDeadline measure on this clock, so it has to run before the
    // first command.
    clock_.start();
}

Bridge::~Bridge()
{
    Stop();
}

// Takes a new configuration while running. Line settings are only stored here: they reach the port
// in OpenLine or GiveBack. Returns the UDP port actually bound, or kNoPort when UDP is switched
// off.
int Bridge::Apply(const BridgeConfig& config)
{
    forwarding_.Apply(config.rules);
    serialLine_.SetReopenInterval(config.reopenIntervalMs);
    // The socket is touched only when address or port differ, so changing other settings leaves it
    // bound. bound_ is set after the calls: if one throws, the next Apply tries again.
    if (const std::pair wanted {config.listenAddress, config.udpPort}; bound_ != wanted) {
        if (config.udpPort == kNoPort)
            udpEndpoint_.Close();
        else
            udpEndpoint_.SetLocalPort(config.udpPort, config.listenAddress);
        bound_ = wanted;
    }
    connections_.Apply(config.tcp, config.listenAddress, config.rules);
    config_ = config;
    return config.udpPort == kNoPort ? kNoPort : udpEndpoint_.BoundPort();
}

// Whole milliseconds, rounded up: a gap never ends an answer early.
void Bridge::RestartSilence(std::chrono::microseconds gap)
{
    // Starting a running timer restarts it, so each call moves the end of the silence. A gap of
    // 1,200 microseconds becomes 2 ms.
    silenceTimer_.start(std::chrono::ceil<std::chrono::milliseconds>(gap));
}

// Only the deadline moves when the timer already runs; CheckAnswerDeadline makes up the
// difference. With a wait of 500 ms begun at 0 and another at 300, the deadline is 800: the timer
// fires at 500, finds 300 left and starts again for those.
void Bridge::StartWaiting(int ms)
{
    answerDeadlineMs_ = clock_.elapsed() + ms;
    if (!answerTimer_.isActive())
        answerTimer_.start(ms);
}

void Bridge::CheckAnswerDeadline()
{
    // A negative deadline means that no answer is being waited for, though the timer may still
    // fire.
    if (answerDeadlineMs_ < 0)
        return;
    if (const qint64 left = answerDeadlineMs_ - clock_.elapsed(); left > 0) {
        answerTimer_.start(int(left));
        return;
    }
    // Cleared before the call, so that a wait started from within AnswerTimedOut is not wiped out.
    answerDeadlineMs_ = -1;
    forwarding_.AnswerTimedOut();
}

// The controller the bridge dials is dialled once the line has been tried,
// whatever came of it.
void Bridge::OpenLine()
{
    serialLine_.Close();
    serialLine_.SetSettings(config_.line);
    try {
        serialLine_.OpenOrWait();
    } catch (...) {
        connections_.StartDialling();
        throw;
    }
    connections_.StartDialling();
}

// The callbacks go first, so that closing the line cannot call into the bridge through them. The
// constructor sets them and OpenLine does not, so a stopped bridge is not started again by
// OpenLine.
void Bridge::Stop()
{
    serialLine_.OnReceived = nullptr;
    serialLine_.OnWriteFinished = nullptr;
    serialLine_.OnWriteFailed = nullptr;
    serialLine_.Close();
    udpEndpoint_.OnDatagram = nullptr;
    connections_.Stop();
}

void Bridge::SendFromInside(const QByteArray& command, const Peer& from)
{
    Command(command, from);
}

bool Bridge::SendDatagram(QByteArrayView data, const Peer& to)
{
    if (to.OnConnection())
        return connections_.Send(to, data);
    // An inside peer has no socket: nothing goes out, and the answer still counts as delivered.
    // For UDP the result is true as well; only a connection can report false.
    if (!to.IsInside())
        udpEndpoint_.SendDatagram(data, to);
    return true;
}

void Bridge::CommandArrived(QByteArrayView command, const Peer& from)
{
    Command(command, from);
}

// Refusals while the line is held count with the others.
void Bridge::Command(QByteArrayView command, const Peer& from)
{
    if (hold_.Command(command, from))
        ++status_.totals.refused;
}

// Sets up the session that holds the line. It must exist before hold_ takes it, and the holder is
// in status_ before observers hear of the change. The session starts only once that is done,
// because it may call back at once. Its calls copy peer and name, since they outlive this method's
// arguments.
void Bridge::RemotePortOpened(const Peer& peer, const QString& name)
{
    RemotePortSession::Calls calls {
        .send = [this, peer](QByteArrayView bytes) { connections_.Send(peer, bytes); },
        .changed =
            [this, peer, name](const QString& what) {
                NoteSettingsInForce();
                ConnectionChanged(peer, name, what);
            },
        .written = [this](QByteArrayView bytes) { RemotePortWritten(bytes); },
        .failed = [this](const QString& why) { Failed(why); },
        .pauseClient = [this, peer](bool paused) { connections_.PauseReading(peer, paused); },
    };
    remotePort_.emplace(serialLine_, config_.tcp.rfc2217Locked,
                        QStringLiteral("Quillon %1 on %2").arg(QStringLiteral(QUILLON_VERSION), config_.line.port),
                        std::move(calls));
    hold_.Take(peer, name, *remotePort_);
    status_.holder = hold_.Holder();
    ConnectionChanged(peer, name, QStringLiteral("holds the line (RFC 2217)"));
    remotePort_->Start();
    modemCheck_.start(kModemCheckMs);
}

// What a remote serial port's client writes is no command: it is told as
// bytes to the device (the log, the capture) and not counted.
void Bridge::RemotePortWritten(QByteArrayView bytes)
{
    if (!observers_.empty())
        Tell({.kind = TrafficEvent::Kind::CommandWritten}, bytes);
}

void Bridge::RemotePortBytes(QByteArrayView bytes)
{
    if (remotePort_)
        remotePort_->FromClient(bytes);
}

void Bridge::RemotePortClosed()
{
    // Copied before Leave ends the hold, because the event below still names the holder. The
    // session is destroyed only after Leave, as hold_ was handed it in Take.
    const Peer peer = hold_.HolderPeer();
    const QString name = hold_.HolderName();
    if (!hold_.Leave(peer))
        return;
    remotePort_.reset();
    status_.holder.clear();
    NoteSettingsInForce();
    ConnectionChanged(peer, name, QStringLiteral("gave the line back; its settings are as configured"));
}

// While the client is behind, the line is not read, so its bytes are not piled up for the client
// here.
void Bridge::RemotePortBehind(bool behind)
{
    serialLine_.PauseReading(behind);
}

// lineInForce is filled only while the port's settings differ from the configured ones; empty
// means they are as configured.
void Bridge::NoteSettingsInForce()
{
    if (serialLine_.Settings() == config_.line)
        status_.lineInForce.reset();
    else
        status_.lineInForce = serialLine_.Settings();
}

void Bridge::GiveBack()
{
    modemCheck_.stop();
    serialLine_.SetBreak(false);
    // config_ is the latest one applied, so line settings changed by Apply during the hold take
    // effect here.
    serialLine_.ChangeSettings(config_.line);
    serialLine_.Purge(true, false);
}

void Bridge::ConnectionRefused(const Peer& from, const QString& name)
{
    ++status_.totals.refused;
    Tell({.kind = TrafficEvent::Kind::DatagramRefused, .peer = from, .text = name});
}

void Bridge::ConnectionChanged(const Peer& peer, const QString& name, const QString& what)
{
    // Refreshed before Tell, so an observer that asks for a Report on this event finds the new
    // state.
    status_.connections = connections_.Open();
    status_.dial = connections_.DialState();
    Tell({.kind = TrafficEvent::Kind::Connection, .peer = peer, .text = name, .reason = what});
}

// The observer is not owned and must be removed before it is destroyed. Added twice, it is told
// twice, and one RemoveObserver takes out both entries. Tell loops over this list, so Observe must
// not add or remove observers.
void Bridge::AddObserver(BridgeObserver& observer)
{
    observers_.push_back(&observer);
}

void Bridge::RemoveObserver(BridgeObserver& observer)
{
    std::erase(observers_, &observer);
}

// One moment for every observer: the log, the capture, a monitor and the
// console each tell the same time of the same event.
void Bridge::Tell(TrafficEvent event, QByteArrayView bytes)
{
    // Failed and LineChanged bring their own time, because they also keep the event for Report and
    // both copies must agree.
    if (event.usSinceEpoch == 0)
        event.usSinceEpoch = MicrosecondsSinceEpoch();
    for (BridgeObserver* observer : observers_)
        observer->Observe(event, bytes);
}

// The datagram and the command are views into the endpoint's buffer; an
// observer copies what it keeps.
void Bridge::DatagramReceived(const Peer& from, QByteArrayView datagram, qsizetype commandLength, quint64 commandId)
{
    // Console commands fall through uncounted. Inside peers are also left out of the controllers
    // seen.
    if (from.OnConnection())
        ++status_.totals.tcpCommandsIn;
    else if (from == Peer::Broker())
        ++status_.totals.brokerRequestsIn;
    else if (!from.IsConsole())
        ++status_.totals.datagramsIn;
    if (!from.IsInside())
        SeenFrom(from);
    // Without observers the event and the peer's name are not even built, which keeps the busy
    // path cheap.
    if (!observers_.empty())
        Tell({.kind = TrafficEvent::Kind::DatagramReceived,
              .peer = from,
              .commandId = commandId,
              .commandLength = commandLength,
              .text = NameOf(from)},
             datagram);
}

void Bridge::CommandWritten(QByteArrayView command, quint64 id)
{
    ++status_.totals.commandsWritten;
    if (!observers_.empty())
        Tell({.kind = TrafficEvent::Kind::CommandWritten, .commandId = id}, command);
}

void Bridge::AnswerSent(const Peer& to, const QByteArray& answer, quint64 commandId)
{
    ++status_.totals.answersSent;
    if (!observers_.empty())
        Tell({.kind = TrafficEvent::Kind::AnswerSent, .peer = to, .commandId = commandId, .text = NameOf(to)}, answer);
}

void Bridge::AnswerNowhereToGo(const QByteArray& answer)
{
    ++status_.totals.nowhereToGo;
    Tell({.kind = TrafficEvent::Kind::AnswerNowhereToGo}, answer);
}

void Bridge::DatagramRefused(const Peer& from)
{
    ++status_.totals.refused;
    Tell({.kind = TrafficEvent::Kind::DatagramRefused, .peer = from, .text = NameOf(from)});
}

void Bridge::Failed(const QString& message)
{
    ++status_.totals.failures;
    // Bounds the map when texts vary without end. Once kFailureTextsKept texts are there, a new
    // one is counted under the shared entry, so the map grows by one more at most.
    if (failureCounts_.size() < kFailureTextsKept || failureCounts_.contains(message))
        ++failureCounts_[message];
    else
        ++failureCounts_[QStringLiteral("(other failures)")];
    lastFailure_ =
        TrafficEvent {.kind = TrafficEvent::Kind::Failure, .usSinceEpoch = MicrosecondsSinceEpoch(), .text = message};
    Tell(*lastFailure_);
}

void Bridge::SeenFrom(const Peer& from)
{
    auto seen = controllers_.find(from);
    if (seen == controllers_.end()) {
        // When full, the controller silent for longest makes room. If it comes back, it is a new
        // entry with a fresh count.
        if (controllers_.size() >= kControllersKept) {
            controllers_.erase(
                std::ranges::min_element(controllers_, {}, [](const auto& entry) { return entry.second.lastSeenUs; }));
        }
        seen = controllers_.emplace(from, ControllerSeen {.peer = from, .name = NameOf(from)}).first;
    }
    seen->second.lastSeenUs = MicrosecondsSinceEpoch();
    ++seen->second.datagrams;
}

BridgeReport Bridge::Report() const
{
    BridgeReport report {.status = status_,
                         .lastFailure = lastFailure_,
                         .waitingCommands = forwarding_.WaitingCommands(),
                         .tcpPort = connections_.Port()};
    for (const auto& [key, seen] : controllers_)
        report.controllers.push_back(seen);
    // Controllers come latest first, failures most frequent first; the order among equals is not
    // fixed.
    std::ranges::sort(report.controllers, std::ranges::greater {}, &ControllerSeen::lastSeenUs);
    report.failures.assign(failureCounts_.begin(), failureCounts_.end());
    std::ranges::sort(report.failures, std::ranges::greater {}, &std::pair<QString, qint64>::second);
    return report;
}

// Counted from the first look after the port opened: what its driver
// counted before is another program's.
void Bridge::CheckLineErrors()
{
    const std::optional<LineErrors> counts = serialLine_.ErrorCounts();
    // No counts to be had from the port: looking stops until LineChanged starts it again.
    if (!counts) {
        lineErrorCheck_.stop();
        return;
    }
    // Only growth is added. If the first look finds 7 overruns and the next 9, the totals rise by
    // 0 and then by 2.
    const LineErrors grown = lineErrors_ ? *counts - *lineErrors_ : LineErrors {};
    lineErrors_ = counts;
    if (grown == LineErrors {})
        return;
    status_.totals.overruns += grown.overruns;
    status_.totals.parityErrors += grown.parity;
    status_.totals.framingErrors += grown.framing;
    status_.totals.breaks += grown.breaks;
    if (remotePort_)
        remotePort_->LineErrorsSeen(LineStateBits(grown));
}

void Bridge::LineChanged(SerialLineState state, const QString& reason)
{
    if (state == SerialLineState::Reopened)
        ++status_.totals.reopens;
    // A newly opened port may count from another value, so the old baseline must not be subtracted
    // from it.
    lineErrors_.reset();
    if (state == SerialLineState::Open || state == SerialLineState::Reopened) {
        // Started before the first look, because CheckLineErrors stops the timer when the port
        // gives no counts. That look only sets the baseline; left to the timer, errors in the
        // first interval would go uncounted.
        lineErrorCheck_.start(kLineErrorCheckMs);
        CheckLineErrors();
    } else {
        lineErrorCheck_.stop();
    }
    status_.line = TrafficEvent {.kind = TrafficEvent::Kind::SerialLine,
                                 .usSinceEpoch = MicrosecondsSinceEpoch(),
                                 .text = serialLine_.Settings().port,
                                 .reason = reason,
                                 .lineState = state};
    Tell(*status_.line);
}

}  // namespace quillon

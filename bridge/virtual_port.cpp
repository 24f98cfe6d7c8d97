/*
 * Carries bytes between a local terminal and a dialled connection, with Start making the terminal
 * and then handing the target to the dialer. From there everything runs from callbacks: the
 * terminal's lead to FromProgram, SettingsChanged and ProgramTookSome, the connection's to
 * FromRemote, RemoteTookSome and Lost, the dialer's to Connected. Whether stream_ is set decides
 * if the program's bytes are sent or kept in away_, and client_ exists alongside it when the port
 * speaks COM-PORT-OPTION. Each direction is throttled by pausing the reading side, and Lost clears
 * what belongs to the connection before the dialer tries again.
 */
#include "bridge/virtual_port.h"

#include <QFileInfo>

#include <chrono>

namespace quillon {

namespace {

// What waits for the remote may pass kHoldBytes by one read of the
// terminal, escaped: the connection's own bound is well beyond that.
constexpr qsizetype kSendBound = 4 * VirtualPort::kHoldBytes;

QString SettingsWords(const LineSettings& settings)
{
    return QStringLiteral("%1 baud, %2 stop bit%3, %4")
        .arg(settings.baudRate)
        .arg(settings.stopBits == QSerialPort::TwoStop ? QStringLiteral("2") : QStringLiteral("1"))
        .arg(settings.stopBits == QSerialPort::TwoStop ? QStringLiteral("s") : QString())
        .arg(FlowControlWords(settings.flowControl));
}

// No parity, and any value without a case of its own, comes out as kParityNone.
quint8 ParityValue(QSerialPort::Parity parity)
{
    switch (parity) {
    case QSerialPort::OddParity: return com_port::kParityOdd;
    case QSerialPort::EvenParity: return com_port::kParityEven;
    case QSerialPort::MarkParity: return com_port::kParityMark;
    case QSerialPort::SpaceParity: return com_port::kParitySpace;
    default: return com_port::kParityNone;
    }
}

}  // namespace

VirtualPort::VirtualPort(VirtualPortConfig config, std::function<void(const QString&)> told, QObject* parent)
    : QObject(parent), config_(std::move(config)), told_(std::move(told)),
      dialer_({.dial = &Dialer::Dial,
               .connected = [this](StreamConnection* stream) { Connected(stream); },
               .changed = [](const QString&) {},
               .failed =
                   [this](const QString& reason) {
                       // Status() shows the newest reason even when the line below keeps quiet:
                       // ten refusals in a row with the same reason are told once, a different
                       // reason is told again.
                       counts_.away = reason;
                       if (std::exchange(lastFailure_, reason) == reason)
                           return;
                       told_(QStringLiteral("%1 not reached: %2; trying again, every 1 s doubling to 30 s, while %3 "
                                            "stays in place")
                                 .arg(config_.url, reason, config_.link));
                   }},
              this),
      gather_([this] { GatherDone(); })
{
}

// The dialer stops first, so that no new connection arrives during teardown. OnClosed is cleared
// before Close, since it would otherwise run Lost, which reports a loss and sets the dialer going
// again.
VirtualPort::~VirtualPort()
{
    dialer_.Stop();
    if (stream_) {
        stream_->OnClosed = nullptr;
        stream_->Close();
    }
}

QString VirtualPort::Start(QString& warning)
{
    VirtualTerminal::Made made = VirtualTerminal::Make(config_.link, config_.initial);
    if (!made.terminal)
        return made.error;
    warning = made.warning;
    terminal_ = std::move(made.terminal);
    terminal_->OnBytes = [this](QByteArrayView bytes) { FromProgram(bytes); };
    terminal_->OnSettings = [this](const LineSettings& settings) { SettingsChanged(settings); };
    terminal_->OnTaken = [this] { ProgramTookSome(); };
    // Must be set before dialling: Connected sends settings_ to the remote as the line's first
    // settings.
    settings_ = WithFixed(terminal_->Settings());
    counts_.since = QDateTime::currentDateTimeUtc();
    dialer_.Apply(config_.remote);
    return {};
}

VirtualPortStatus VirtualPort::Status() const
{
    // counts_ holds the counters and the connection's state; the remaining fields are filled into
    // the copy here, so they are current at each call.
    VirtualPortStatus status = counts_;
    status.link = config_.link;
    status.terminal = terminal_ ? terminal_->TerminalPath() : QString();
    status.url = config_.url;
    status.comPort = config_.comPort;
    status.settings = settings_;
    status.settingsPass = client_ && client_->SettingsPass();
    return status;
}

void VirtualPort::FromProgram(QByteArrayView bytes)
{
    if (stream_) {
        ToRemote(bytes);
        // stream_ is tested again in case sending ended the connection and Lost cleared it.
        // Pausing then would leave the terminal unread, with no connection whose OnSent could
        // resume it.
        if (stream_ && (stream_->Waiting() > kHoldBytes || remoteSuspended_))
            terminal_->PauseReading(true);
        return;
    }
    // With 65,000 bytes already kept, a read of 1,000 finds room for 536 of the 65,536: its first
    // 536 are appended and 464 are counted as dropped. The oldest bytes stay, the newest go.
    const qsizetype kept = std::min(bytes.size(), kAwayBytes - away_.size());
    away_.append(bytes.first(kept));
    if (kept == bytes.size())
        return;
    counts_.dropped += bytes.size() - kept;
    // The flag makes this one message per absence; Connected clears it.
    if (!std::exchange(awayFull_, true))
        told_(QStringLiteral("%1 is away and %2 KiB of what the program wrote wait for it: more is dropped, "
                             "and counted, until it is back")
                  .arg(config_.url)
                  .arg(kAwayBytes / 1024));
}

void VirtualPort::ToRemote(QByteArrayView bytes)
{
    // Counts what was handed over, so bytes that Send refuses appear both here and in dropped.
    counts_.toRemote += bytes.size();
    if (client_)
        client_->FromProgram(bytes);
    else if (!stream_->Send(bytes, kSendBound))
        counts_.dropped += bytes.size();
}

void VirtualPort::FromRemote(QByteArrayView bytes)
{
    counts_.fromRemote += bytes.size();
    terminal_->Write(bytes);
    // Once set, the flag stays until ProgramTookSome finds the backlog down to half the limit; a
    // later small write does not clear it.
    programBehind_ = programBehind_ || terminal_->Waiting() > kProgramHoldBytes;
    const auto now =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch());
    // A positive wait leaves the remote unread until gather_ fires and GatherDone lifts the pause,
    // so the pieces that arrive meanwhile are read together.
    if (const std::chrono::microseconds wait = pacing_.After(now, bytes.size()); wait.count() > 0) {
        gathering_ = true;
        gather_.Start(wait);
    }
    ReadRemoteIfDue();
}

void VirtualPort::Connected(StreamConnection* stream)
{
    stream_ = stream;
    pacing_.Reset();
    stream->OnSent = [this] { RemoteTookSome(); };
    stream->OnClosed = [this](const QString& reason, bool) { Lost(reason); };
    if (config_.comPort) {
        client_.emplace(ComPortClient::Calls {
            .send =
                [this](QByteArrayView bytes) {
                    if (stream_ && !stream_->Send(bytes, kSendBound))
                        counts_.dropped += bytes.size();
                },
            .data = [this](QByteArrayView bytes) { fromServer_.append(bytes); },
            .told = [this](const QString& what) { told_(QStringLiteral("%1: %2").arg(config_.url, what)); },
            .suspend =
                [this](bool suspended) {
                    remoteSuspended_ = suspended;
                    if (!suspended)
                        RemoteTookSome();
                }});
        // Escaped bytes come out of a read in pieces, between each 0xFF:
        // they go to the program together, in one write.
        stream->OnBytes = [this](QByteArrayView bytes) {
            fromServer_.resize(0);
            client_->FromServer(bytes);
            // A read may hold nothing for the program, such as option negotiation alone; then
            // nothing is written or counted.
            if (!fromServer_.isEmpty())
                FromRemote(fromServer_);
        };
        client_->Start(ForRemote(settings_));
    } else {
        stream->OnBytes = [this](QByteArrayView bytes) { FromRemote(bytes); };
    }
    // Forgotten on success, so the same reason is told again if it returns after this connection.
    lastFailure_.clear();
    ++counts_.connects;
    counts_.connected = true;
    counts_.away.clear();
    counts_.since = QDateTime::currentDateTimeUtc();
    const qint64 dropped = counts_.dropped;
    told_(QStringLiteral("connected to %1%2")
              .arg(config_.url,
                   awayFull_ ? QStringLiteral("; %1 bytes the program wrote while it was away were "
                                              "dropped in all")
                                   .arg(dropped)
                             : QString()));
    awayFull_ = false;
    // programBehind_ outlives a lost connection, as it describes the terminal's backlog: a new
    // stream must start paused if the program has still not caught up.
    ReadRemoteIfDue();
    // Sent after client_ was started with the settings, and moved out of away_ first, because
    // FromProgram may append to away_ if there is no stream by then.
    const QByteArray waited = std::exchange(away_, {});
    if (!waited.isEmpty())
        FromProgram(waited);
}

// Runs from the stream's own OnClosed, hence deleteLater rather than delete. The unsent count has
// to be taken before stream_ is cleared.
void VirtualPort::Lost(const QString& reason)
{
    // What the connection had not handed to the system is gone with it;
    // what the system had taken and not sent cannot be known.
    const qint64 unsent = stream_ ? stream_->Waiting() : 0;
    counts_.dropped += unsent;
    if (stream_)
        stream_->deleteLater();
    stream_.clear();
    client_.reset();
    remoteSuspended_ = false;
    gather_.Stop();
    gathering_ = false;
    ++counts_.losses;
    counts_.connected = false;
    counts_.away = reason;
    counts_.since = QDateTime::currentDateTimeUtc();
    // Kept so that a redial failing for this same reason is not told a second time.
    lastFailure_ = reason;
    told_(QStringLiteral("%1 lost: %2; %3dialling again, every 1 s doubling to 30 s, while %4 stays in place")
              .arg(config_.url, reason,
                   unsent > 0 ? QStringLiteral("%1 bytes on their way to it were dropped; ").arg(unsent) : QString(),
                   config_.link));
    // A program held back by the lost connection must be let go here, as RemoteTookSome does
    // nothing without a stream; what it writes now gathers in away_.
    terminal_->PauseReading(false);
    dialer_.Lost(reason);
}

void VirtualPort::SettingsChanged(const LineSettings& settings)
{
    // Compared after WithFixed, so a program that changes just data bits or parity causes neither
    // a message nor a request to the remote.
    const LineSettings fixed = WithFixed(settings);
    if (fixed == settings_)
        return;
    settings_ = fixed;
    told_(QStringLiteral("the program set %1%2")
              .arg(SettingsWords(fixed),
                   config_.comPort ? QString()
                                   : QStringLiteral(" (not passed on: tcp:// carries bytes "
                                                    "only)")));
    if (client_)
        client_->Apply(ForRemote(fixed));
}

// Reading stops above 64 KiB waiting and resumes at 32 KiB or less; the gap avoids switching at
// every send. Also called when the remote lifts its suspension, so both conditions are checked
// whichever one changed.
void VirtualPort::RemoteTookSome()
{
    if (stream_ && stream_->Waiting() <= kHoldBytes / 2 && !remoteSuspended_)
        terminal_->PauseReading(false);
}

void VirtualPort::ProgramTookSome()
{
    // Set above 4,096 bytes waiting, cleared at 2,048 or fewer.
    if (programBehind_ && terminal_->Waiting() <= kProgramHoldBytes / 2) {
        programBehind_ = false;
        ReadRemoteIfDue();
    }
}

void VirtualPort::GatherDone()
{
    gathering_ = false;
    ReadRemoteIfDue();
}

void VirtualPort::ReadRemoteIfDue()
{
    // Worked out from both flags each time, so the end of a gathering cannot resume reading while
    // the program is still behind, nor the other way round.
    if (stream_)
        stream_->PauseReading(programBehind_ || gathering_);
}

RemoteLineSettings VirtualPort::ForRemote(const LineSettings& settings) const
{
    RemoteLineSettings remote {.baudRate = quint32(settings.baudRate),
                               .dataSize = quint8(settings.dataBits),
                               .parity = ParityValue(settings.parity),
                               .stopSize = settings.stopBits == QSerialPort::TwoStop  ? com_port::kStopTwo
                                   : settings.stopBits == QSerialPort::OneAndHalfStop ? com_port::kStopOneAndHalf
                                                                                      : com_port::kStopOne,
                               .flow = com_port::kFlowNone};
    if (settings.flowControl == QSerialPort::HardwareControl)
        remote.flow = com_port::kFlowHardware;
    else if (settings.flowControl == QSerialPort::SoftwareControl)
        remote.flow = com_port::kFlowXonXoff;
    return remote;
}

// The terminal cannot report the remote's data bits and parity, so the configured ones replace its
// own: with 7 bits and even parity configured, that is what status and remote get, whatever the
// program set. Speed, stop bits and flow control pass through.
LineSettings VirtualPort::WithFixed(LineSettings settings) const
{
    settings.port = config_.link;
    settings.dataBits = config_.initial.dataBits;
    settings.parity = config_.initial.parity;
    return settings;
}

}  // namespace quillon

/*
 * Translates between a Telnet client and a serial line, in both directions. Client bytes enter
 * through FromClient, and the reader splits them into plain data for the line's write queue,
 * option negotiation, and port commands, which change the line and are answered from its settings
 * as read back. Line bytes enter through FromLine and leave escaped, or are held while the client
 * has suspended the flow. Start comes first: it records which options were offered and the modem
 * state that later checks compare with.
 */
#include "bridge/remote_port_session.h"

#include "forwarding/com_port_option.h"

namespace quillon {

namespace {

using namespace com_port;

// What a client that stops reading may have waiting while suspended.
constexpr qsizetype kMaxHeldBytes = 256 * 1024;
// The client's bytes go to the line in pieces its queue takes, and at most
// this many wait for it before the client is held back.
constexpr qsizetype kWriteChunkBytes = 16384;
constexpr qsizetype kMaxToLineBytes = 256 * 1024;

quint32 ParityCode(QSerialPort::Parity parity)
{
    switch (parity) {
    case QSerialPort::OddParity: return kParityOdd;
    case QSerialPort::EvenParity: return kParityEven;
    case QSerialPort::MarkParity: return kParityMark;
    case QSerialPort::SpaceParity: return kParitySpace;
    default: return kParityNone;
    }
}

// Gives no value for a code that names no parity. Command then changes nothing and only replies
// with the parity in force, which is how a client asks for it.
std::optional<QSerialPort::Parity> ParityOf(quint32 code)
{
    switch (code) {
    case kParityNone: return QSerialPort::NoParity;
    case kParityOdd: return QSerialPort::OddParity;
    case kParityEven: return QSerialPort::EvenParity;
    case kParityMark: return QSerialPort::MarkParity;
    case kParitySpace: return QSerialPort::SpaceParity;
    default: return std::nullopt;
    }
}

quint32 StopCode(QSerialPort::StopBits stop)
{
    switch (stop) {
    case QSerialPort::TwoStop: return kStopTwo;
    case QSerialPort::OneAndHalfStop: return kStopOneAndHalf;
    default: return kStopOne;
    }
}

std::optional<QSerialPort::StopBits> StopOf(quint32 code)
{
    switch (code) {
    case kStopOne: return QSerialPort::OneStop;
    case kStopTwo: return QSerialPort::TwoStop;
    case kStopOneAndHalf: return QSerialPort::OneAndHalfStop;
    default: return std::nullopt;
    }
}

// The client has separate codes for outbound and inbound flow control, while the line has one
// setting, so the same setting is reported from either base. The additions rely on the XON/XOFF
// and hardware codes following the "none" code directly in both groups.
quint32 FlowCode(QSerialPort::FlowControl flow, bool inbound)
{
    const quint32 base = inbound ? kInboundFlowNone : kFlowNone;
    switch (flow) {
    case QSerialPort::SoftwareControl: return base + 1;
    case QSerialPort::HardwareControl: return base + 2;
    default: return base;
    }
}

// Sets only the bits for the present levels. CheckModem derives the change bits from these by
// shifting them down four places.
quint8 ModemBits(QSerialPort::PinoutSignals signalsNow)
{
    quint8 bits = 0;
    if (signalsNow & QSerialPort::ClearToSendSignal)
        bits |= kModemCts;
    if (signalsNow & QSerialPort::DataSetReadySignal)
        bits |= kModemDsr;
    if (signalsNow & QSerialPort::RingIndicatorSignal)
        bits |= kModemRingIndicator;
    if (signalsNow & QSerialPort::DataCarrierDetectSignal)
        bits |= kModemCarrierDetect;
    return bits;
}

}  // namespace

RemotePortSession::RemotePortSession(SerialLine& line, bool locked, QString signature, Calls calls)
    : line_(line), locked_(locked), signature_(std::move(signature)), calls_(std::move(calls))
{
}

// Everything offered is also entered in weWill_ or theyWill_, so the client's agreement to it is
// recognised in Negotiation and gets no second answer. The COM port option is only offered from
// this side; a client's own WILL for it is still answered, once.
void RemotePortSession::Start()
{
    QByteArray offer;
    for (const quint8 option : {telnet::kBinary, telnet::kSuppressGoAhead, telnet::kComPort}) {
        telnet::AppendNegotiation(offer, telnet::kWill, option);
        weWill_.insert(option);
    }
    for (const quint8 option : {telnet::kBinary, telnet::kSuppressGoAhead}) {
        telnet::AppendNegotiation(offer, telnet::kDo, option);
        theyWill_.insert(option);
    }
    calls_.send(offer);
    // The starting point for CheckModem: signals already on at this moment are not reported as
    // changes.
    modemState_ = ModemBits(line_.ModemSignals());
}

void RemotePortSession::LineErrorsSeen(quint8 bits)
{
    if (const quint8 asked = bits & lineStateMask_)
        Reply(kNotifyLineState, asked);
}

void RemotePortSession::FromClient(QByteArrayView bytes)
{
    // The reader calls back into Data, Negotiation and Subnegotiation, so replies and line writes
    // can happen before this returns.
    reader_.Feed(bytes, *this);
}

void RemotePortSession::FromLine(QByteArrayView bytes)
{
    // The only line state a read shows is that data came; a client that
    // asks for it hears it with the data.
    if (lineStateMask_ & kLineDataReady)
        Reply(kNotifyLineState, kLineDataReady);
    if (suspended_) {
        // A read is held whole or not at all, so the held bytes never exceed the bound. They are
        // kept unescaped, since on resume they pass through this method again.
        if (heldForClient_.size() + bytes.size() <= kMaxHeldBytes)
            heldForClient_.append(bytes);
        return;
    }
    // The buffer is emptied and used again for each read. AppendEscaped doubles the bytes Telnet
    // would otherwise take for the start of a command.
    out_.resize(0);
    telnet::AppendEscaped(out_, bytes);
    calls_.send(out_);
}

void RemotePortSession::Data(QByteArrayView bytes)
{
    toLine_.append(bytes);
    PumpToLine();
}

// The line's own queue takes what it can; what it cannot waits here, and
// the client is held back by TCP itself rather than anything being lost.
void RemotePortSession::PumpToLine()
{
    while (!toLine_.isEmpty()) {
        const QByteArrayView chunk = QByteArrayView(toLine_).first(std::min(toLine_.size(), kWriteChunkBytes));
        const WriteResult result = line_.Write(chunk, kWriteTag);
        // A refusal with the line still up leaves the chunk at the front of toLine_, and
        // LineTookWrite tries it again once an earlier write is done. With the line down nothing
        // would drain the buffer, so it is emptied, which also lets a paused client go on below.
        if (result.outcome == WriteResult::Outcome::Refused) {
            if (result.lineDown) {
                calls_.failed(result.failure);
                toLine_.clear();
            }
            break;
        }
        // Bytes that were queued rather than taken at once are reported later by the line's owner,
        // through kWriteTag. Either way the line has them now, so they leave the buffer.
        if (result.outcome == WriteResult::Outcome::Taken)
            calls_.written(chunk);
        toLine_.remove(0, chunk.size());
    }
    const bool pause = toLine_.size() >= kMaxToLineBytes;
    // Two thresholds keep the client from being stopped and started at every chunk. It is paused
    // at 262144 waiting bytes and read again at 131072 or fewer; at 200000 it stays as it was. The
    // callback is made only when the state changes.
    if (pause != clientPaused_ && (pause || toLine_.size() <= kMaxToLineBytes / 2)) {
        clientPaused_ = pause;
        calls_.pauseClient(pause);
    }
}

// The options of a remote serial port are agreed to, each once in each
// direction (what was offered already is not answered again, so that the
// two sides never loop); any other is refused.
void RemotePortSession::Negotiation(quint8 verb, quint8 option)
{
    const bool ours = option == telnet::kBinary || option == telnet::kSuppressGoAhead || option == telnet::kComPort;
    QByteArray answer;
    if (verb == telnet::kDo) {
        // The insert succeeds only the first time, so a repeated request for an agreed option gets
        // no answer. An option outside the three is never recorded and is refused each time it is
        // asked for.
        if (!ours)
            telnet::AppendNegotiation(answer, telnet::kWont, option);
        else if (weWill_.insert(option).second)
            telnet::AppendNegotiation(answer, telnet::kWill, option);
    } else if (verb == telnet::kWill) {
        if (!ours)
            telnet::AppendNegotiation(answer, telnet::kDont, option);
        else if (theyWill_.insert(option).second)
            telnet::AppendNegotiation(answer, telnet::kDo, option);
    }
    if (!answer.isEmpty())
        calls_.send(answer);
}

void RemotePortSession::Subnegotiation(quint8 option, QByteArrayView payload)
{
    if (option != telnet::kComPort)
        return;
    // A payload that does not parse as a request is dropped without a reply.
    if (const std::optional<Request> request = ParseRequest(payload))
        Command(request->command, request->number, request->text);
}

void RemotePortSession::Reply(quint8 command, quint32 value)
{
    QByteArray reply;
    AppendReply(reply, command, value);
    calls_.send(reply);
}

// Every command is answered with the value in force after it: the one
// asked for when the line took it, the configured one when locked.
void RemotePortSession::Command(quint8 command, quint32 value, QByteArrayView text)
{
    // A copy of the settings in force: each case alters one field, and the whole set is applied by
    // `change`. The replies read the line again instead of this copy, so they show what the line
    // has, not what was asked.
    LineSettings settings = line_.Settings();
    const auto change = [&](const QString& what) {
        if (locked_)
            return;
        line_.ChangeSettings(settings);
        calls_.changed(what);
    };
    switch (command) {
    case kSignature:
        if (text.isEmpty()) {
            QByteArray reply;
            AppendSignatureReply(reply, signature_);
            calls_.send(reply);
        } else {
            calls_.changed(QStringLiteral("client: %1").arg(QString::fromUtf8(text.toByteArray())));
        }
        return;
    case kSetBaudRate:
        // Zero asks for the current rate without setting one.
        if (value != 0) {
            settings.baudRate = qint32(value);
            change(QStringLiteral("baud %1").arg(value));
        }
        Reply(command, quint32(line_.Settings().baudRate));
        return;
    case kSetDataSize:
        // The enum values of QSerialPort::DataBits are the bit counts themselves, so a checked
        // number can be cast directly. Anything outside 5 to 8 only gets the current size back.
        if (value >= 5 && value <= 8) {
            settings.dataBits = QSerialPort::DataBits(value);
            change(QStringLiteral("data bits %1").arg(value));
        }
        Reply(command, quint32(line_.Settings().dataBits));
        return;
    case kSetParity:
        if (const std::optional<QSerialPort::Parity> parity = ParityOf(value)) {
            settings.parity = *parity;
            change(QStringLiteral("parity %1").arg(value));
        }
        Reply(command, ParityCode(line_.Settings().parity));
        return;
    case kSetStopSize:
        if (const std::optional<QSerialPort::StopBits> stop = StopOf(value)) {
            settings.stopBits = *stop;
            change(QStringLiteral("stop bits %1").arg(value));
        }
        Reply(command, StopCode(line_.Settings().stopBits));
        return;
    case kSetControl: Reply(command, Control(value)); return;
    case kFlowControlSuspend: suspended_ = true; return;
    case kFlowControlResume:
        suspended_ = false;
        if (!heldForClient_.isEmpty()) {
            // The buffer is emptied before its bytes are sent on, and suspended_ is already false,
            // so FromLine sends them instead of holding them again.
            const QByteArray held = std::exchange(heldForClient_, {});
            FromLine(held);
        }
        return;
    case kSetLineStateMask:
        lineStateMask_ = quint8(value);
        Reply(command, value);
        return;
    case kSetModemStateMask:
        modemStateMask_ = quint8(value);
        Reply(command, value);
        return;
    case kPurgeData:
        if (value >= kPurgeReceived && value <= kPurgeBoth) {
            // Each flag excludes only the opposite single purge, so kPurgeBoth sets both. This
            // holds because the range check above has already ruled out other values.
            const bool received = value != kPurgeToSend;
            const bool toSend = value != kPurgeReceived;
            // What the line received and the client has not had yet, held
            // while it suspended the flow, goes with the line's own.
            if (received)
                heldForClient_.clear();
            line_.Purge(received, toSend);
            calls_.changed(QStringLiteral("purged"));
        }
        Reply(command, value);
        return;
    default: return;
    }
}

// Works in two passes: the first carries out a request that sets something, the second picks the
// answer from the state after it. Codes that only ask fall through the first untouched. A locked
// session skips the changes but still gives the answer.
quint32 RemotePortSession::Control(quint32 value)
{
    LineSettings settings = line_.Settings();
    const auto flowTo = [&](QSerialPort::FlowControl flow, const char* what) {
        if (locked_)
            return;
        settings.flowControl = flow;
        line_.ChangeSettings(settings);
        calls_.changed(QStringLiteral("flow control %1").arg(QLatin1StringView(what)));
    };
    // A port without the line (a pseudo-terminal) keeps what was asked, so
    // that a client that checks its answer (pyserial does) goes on.
    const auto set = [&](bool (SerialLine::*setter)(bool), std::optional<bool>& without, bool on, const char* what) {
        if (locked_)
            return;
        // A setter that succeeds clears the remembered value, so the answer comes from the line
        // itself. If DTR on fails, dtrWithout_ becomes true and the second switch answers kDtrOn,
        // whatever the line reports.
        without = (line_.*setter)(on) ? std::nullopt : std::optional(on);
        calls_.changed(QStringLiteral("%1 %2").arg(QLatin1StringView(what), on ? "on" : "off"));
    };
    switch (value) {
    case kFlowNone:
    case kInboundFlowNone: flowTo(QSerialPort::NoFlowControl, "none"); break;
    case kFlowXonXoff:
    case kInboundFlowXonXoff: flowTo(QSerialPort::SoftwareControl, "XON/XOFF"); break;
    case kFlowHardware:
    case kInboundFlowHardware: flowTo(QSerialPort::HardwareControl, "RTS/CTS"); break;
    case kBreakOn:
    case kBreakOff: set(&SerialLine::SetBreak, breakWithout_, value == kBreakOn, "BREAK"); break;
    case kDtrOn:
    case kDtrOff: set(&SerialLine::SetDataTerminalReady, dtrWithout_, value == kDtrOn, "DTR"); break;
    case kRtsOn:
    case kRtsOff: set(&SerialLine::SetRequestToSend, rtsWithout_, value == kRtsOn, "RTS"); break;
    default: break;
    }
    switch (value) {
    case kBreakAsk:
    case kBreakOn:
    case kBreakOff: return breakWithout_.value_or(line_.BreakOn()) ? kBreakOn : kBreakOff;
    case kDtrAsk:
    case kDtrOn:
    case kDtrOff: return dtrWithout_.value_or(line_.DataTerminalReady()) ? kDtrOn : kDtrOff;
    case kRtsAsk:
    case kRtsOn:
    case kRtsOff: return rtsWithout_.value_or(line_.RequestToSend()) ? kRtsOn : kRtsOff;
    case kInboundFlowAsk:
    case kInboundFlowNone:
    case kInboundFlowXonXoff:
    case kInboundFlowHardware: return FlowCode(line_.Settings().flowControl, true);
    // Outbound flow requests end here, and so does any code not listed above: the answer is the
    // present flow control.
    default: return FlowCode(line_.Settings().flowControl, false);
    }
}

void RemotePortSession::CheckModem()
{
    const quint8 now = ModemBits(line_.ModemSignals());
    // XOR leaves the signals that differ, and the shift moves them to the change bits. If CTS,
    // 0x10 in RFC 2217, comes on from nothing, changed is 0x01 and the unmasked state is 0x11;
    // when it drops again, the state is 0x01.
    const quint8 changed = quint8((now ^ modemState_) >> 4);
    // Stored before the mask is applied, so a change the client has masked out is used up and not
    // reported later when the mask is widened.
    modemState_ = now;
    if (changed == 0)
        return;
    const quint8 state = quint8((now | changed) & modemStateMask_);
    if (state != 0)
        Reply(kNotifyModemState, state);
}

}  // namespace quillon

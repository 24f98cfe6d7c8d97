/*
 * Carries a program's bytes to a remote serial port over Telnet and brings the line's bytes back.
 * Start opens the negotiation; from then on the server's bytes go through reader_, which calls
 * back Data, Negotiation and Subnegotiation on this same object. Settings wait in wanted_ until
 * the server's DO for COM-PORT-OPTION sets agreed_. What has gone out is remembered in sent_, so
 * that SendChanges can send only differences and Command can check the replies.
 */
#include "forwarding/com_port_client.h"

#include <QtEndian>

#include <array>

namespace quillon {

using namespace com_port;

namespace {

bool Ours(quint8 option)
{
    return option == telnet::kBinary || option == telnet::kSuppressGoAhead || option == telnet::kComPort;
}

// A server's reply that echoes another value than the one asked: the user
// hears what the remote line is really at.
QString Differs(quint8 command, quint32 asked, quint32 answered)
{
    if (command == kSetBaudRate)
        return QStringLiteral("the remote line is at %1 baud, not the %2 asked").arg(answered).arg(asked);
    return QStringLiteral("the remote line answered %1 with %2, not the %3 asked: it keeps its own")
        .arg(CommandName(command))
        .arg(answered)
        .arg(asked);
}

}  // namespace

void ComPortClient::Start(const RemoteLineSettings& settings)
{
    wanted_ = settings;
    out_.resize(0);
    for (const quint8 option : {telnet::kBinary, telnet::kSuppressGoAhead, telnet::kComPort}) {
        telnet::AppendNegotiation(out_, telnet::kWill, option);
        // Noted as already offered, so that the server's DO in reply is taken as its answer and
        // draws no second WILL.
        weWill_.insert(option);
    }
    for (const quint8 option : {telnet::kBinary, telnet::kSuppressGoAhead}) {
        telnet::AppendNegotiation(out_, telnet::kDo, option);
        theyWill_.insert(option);
    }
    calls_.send(out_);
}

void ComPortClient::Apply(const RemoteLineSettings& settings)
{
    wanted_ = settings;
    SendChanges();
}

void ComPortClient::FromProgram(QByteArrayView bytes)
{
    // Emptying with resize(0) keeps the buffer's room. The view given to send points into out_,
    // which is overwritten by later output, so it holds only during the call.
    out_.resize(0);
    telnet::AppendEscaped(out_, bytes);
    calls_.send(out_);
}

void ComPortClient::FromServer(QByteArrayView bytes)
{
    reader_.Feed(bytes, *this);
}

void ComPortClient::Data(QByteArrayView bytes)
{
    calls_.data(bytes);
}

// Answers only a change of state, which keeps the two sides from acknowledging each other without
// end. After Start, a DO for kBinary finds it in weWill_ and stays unanswered; a DONT then removes
// it and gets one WONT, and a second DONT gets nothing.
void ComPortClient::Negotiation(quint8 verb, quint8 option)
{
    QByteArray answer;
    if (verb == telnet::kDo) {
        if (!Ours(option))
            telnet::AppendNegotiation(answer, telnet::kWont, option);
        else if (weWill_.insert(option).second)
            telnet::AppendNegotiation(answer, telnet::kWill, option);
    } else if (verb == telnet::kDont) {
        if (weWill_.erase(option) > 0)
            telnet::AppendNegotiation(answer, telnet::kWont, option);
    } else if (verb == telnet::kWill) {
        if (!Ours(option))
            telnet::AppendNegotiation(answer, telnet::kDont, option);
        else if (theyWill_.insert(option).second)
            telnet::AppendNegotiation(answer, telnet::kDo, option);
    } else if (verb == telnet::kWont) {
        if (theyWill_.erase(option) > 0)
            telnet::AppendNegotiation(answer, telnet::kDont, option);
    }
    // Goes out ahead of SendChanges, so that a WILL for COM-PORT-OPTION reaches the server before
    // the first settings do.
    if (!answer.isEmpty())
        calls_.send(answer);
    if (option != telnet::kComPort)
        return;
    if (verb == telnet::kDo && !agreed_) {
        // Set first, since SendChanges returns while agreed_ is false.
        agreed_ = true;
        SendChanges();
    } else if (verb == telnet::kDont) {
        agreed_ = false;
        // Nothing sets refusalTold_ back, so a repeated refusal is not told again.
        if (!std::exchange(refusalTold_, true))
            calls_.told(QStringLiteral("the remote refused RFC 2217's COM-PORT-OPTION: bytes pass, settings do not"));
    }
}

// Codes below 100 are ignored, as they are not a server's. Payload 101, 0, 0, 0x25, 0x80 becomes
// SET-BAUDRATE with 9600; 108 suspends sending and 109 resumes it. A setting whose value has the
// wrong size is dropped.
void ComPortClient::Subnegotiation(quint8 option, QByteArrayView payload)
{
    if (option != telnet::kComPort || payload.isEmpty() || quint8(payload[0]) < kServerOffset)
        return;
    const quint8 command = quint8(payload[0]) - kServerOffset;
    const QByteArrayView value = payload.sliced(1);
    if (command == kFlowControlSuspend || command == kFlowControlResume) {
        calls_.suspend(command == kFlowControlSuspend);
        return;
    }
    if (command == kSetBaudRate && value.size() == 4)
        Command(command, qFromBigEndian<quint32>(value.data()));
    else if (command >= kSetDataSize && command <= kSetControl && value.size() == 1)
        Command(command, quint8(value[0]));
}

// A reply that holds the value asked is the usual case; one that does not
// means the remote line could not take it.
void ComPortClient::Command(quint8 command, quint32 value)
{
    if (!sent_)
        return;
    quint32 asked = 0;
    switch (command) {
    case kSetBaudRate: asked = sent_->baudRate; break;
    case kSetDataSize: asked = sent_->dataSize; break;
    case kSetParity: asked = sent_->parity; break;
    case kSetStopSize: asked = sent_->stopSize; break;
    case kSetControl:
        // The reply to a flow setting may carry the state of another of
        // SET-CONTROL's groups; only a flow value answers for the flow.
        if (value > kFlowHardware)
            return;
        asked = sent_->flow;
        break;
    default: return;
    }
    if (value != asked)
        calls_.told(Differs(command, asked, value));
}

void ComPortClient::SendChanges()
{
    if (!agreed_ || (sent_ && *sent_ == wanted_))
        return;
    out_.resize(0);
    // With nothing sent yet every field counts as changed, so the first call sends all five
    // settings; a later move from 9600 to 19200 baud alone sends one subnegotiation.
    const auto changed = [this](auto RemoteLineSettings::*field) {
        return !sent_ || (*sent_).*field != wanted_.*field;
    };
    if (changed(&RemoteLineSettings::baudRate)) {
        std::array<char, 5> payload {char(kSetBaudRate)};
        qToBigEndian(wanted_.baudRate, payload.data() + 1);
        telnet::AppendSubnegotiation(out_, telnet::kComPort, QByteArrayView(payload.data(), payload.size()));
    }
    const std::pair<quint8, quint8 RemoteLineSettings::*> oneByte[] = {{kSetDataSize, &RemoteLineSettings::dataSize},
                                                                       {kSetParity, &RemoteLineSettings::parity},
                                                                       {kSetStopSize, &RemoteLineSettings::stopSize},
                                                                       {kSetControl, &RemoteLineSettings::flow}};
    for (const auto& [command, field] : oneByte) {
        if (changed(field)) {
            const std::array<char, 2> payload {char(command), char(wanted_.*field)};
            telnet::AppendSubnegotiation(out_, telnet::kComPort, QByteArrayView(payload.data(), payload.size()));
        }
    }
    // Recorded before send runs, so that a reply arriving during that call is compared with the
    // new values.
    sent_ = wanted_;
    calls_.send(out_);
}

}  // namespace quillon

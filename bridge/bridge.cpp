#include "bridge/bridge.h"

namespace quillon {

Bridge::Bridge(QObject* parent) : QObject(parent), forwarding_(ComPort1, *this, *this)
{
    NMUDP1.OnDataReceived = [this](QByteArrayView datagram, const Peer& from) {
        forwarding_.ForwardCommand(datagram, from);
    };
    ComPort1.OnReceived = [this](QByteArrayView bytes) { forwarding_.AssembleAnswers(bytes); };
    ComPort1.OnWriteFinished = [this](quint64 tag, QByteArrayView bytes) { forwarding_.WriteFinished(tag, bytes); };
    ComPort1.OnWriteFailed = [this](quint64 tag, const WriteFailure& failure) {
        forwarding_.WriteFailed(tag, failure);
    };
    connect(&ComPort1, &TComPort::Failed, this, &Bridge::Failed);
    connect(&ComPort1, &TComPort::LineStateChanged, this, [this](SerialLineState state, const QString& reason) {
        emit serialLineChanged(state, ComPort1.Settings().Port, reason);
    });
    answerTimer_.setSingleShot(true);
    connect(&answerTimer_, &QTimer::timeout, this, &Bridge::CheckAnswerDeadline);
    clock_.start();
}

Bridge::~Bridge()
{
    Stop();
}

int Bridge::Listen(int udpPort, const QHostAddress& address)
{
    NMUDP1.SetLocalPort(udpPort, address);
    return NMUDP1.BoundPort();
}

void Bridge::SetAllowed(const AllowList& allowed)
{
    forwarding_.SetAllowed(allowed);
}

void Bridge::SetOneAtATime(int answerTimeoutMs)
{
    forwarding_.SetOneAtATime(*this, answerTimeoutMs);
}

void Bridge::StartWaiting(int ms)
{
    answerDeadlineMs_ = clock_.elapsed() + ms;
    if (!answerTimer_.isActive())
        answerTimer_.start(ms);
}

void Bridge::CheckAnswerDeadline()
{
    if (answerDeadlineMs_ < 0)
        return;
    if (const qint64 left = answerDeadlineMs_ - clock_.elapsed(); left > 0) {
        answerTimer_.start(int(left));
        return;
    }
    answerDeadlineMs_ = -1;
    forwarding_.AnswerTimedOut();
}

void Bridge::OpenSerial(const TComPortSettings& settings)
{
    ComPort1.Close();
    ComPort1.SetSettings(settings);
    ComPort1.OpenOrWait();
}

void Bridge::Stop()
{
    ComPort1.OnReceived = nullptr;
    ComPort1.OnWriteFinished = nullptr;
    ComPort1.OnWriteFailed = nullptr;
    ComPort1.Close();
    NMUDP1.OnDataReceived = nullptr;
}

void Bridge::SendFromConsole(const QByteArray& command)
{
    forwarding_.ForwardCommand(command, Peer::Console());
}

void Bridge::SendDatagram(QByteArrayView data, const Peer& to)
{
    if (!to.IsConsole())
        NMUDP1.SendDatagram(data, to);
}

void Bridge::AddTap(TrafficTap& tap)
{
    taps_.push_back(&tap);
}

void Bridge::RemoveTap(TrafficTap& tap)
{
    std::erase(taps_, &tap);
}

void Bridge::Tap(TrafficEvent::Kind kind, const Peer& peer, QByteArrayView bytes, quint64 id)
{
    for (TrafficTap* tap : taps_)
        tap->Tapped(kind, peer, bytes, id);
}

// The datagram and the command are views into the endpoint's buffer; a
// copy is made only for a listener.
void Bridge::DatagramReceived(const Peer& from, QByteArrayView datagram)
{
    Tap(TrafficEvent::Kind::DatagramReceived, from, datagram, 0);
    static const QMetaMethod signal = QMetaMethod::fromSignal(&Bridge::datagramReceived);
    if (isSignalConnected(signal))
        emit datagramReceived(from, datagram.toByteArray());
}

void Bridge::CommandWritten(QByteArrayView command, quint64 id)
{
    Tap(TrafficEvent::Kind::CommandWritten, {}, command, id);
    static const QMetaMethod signal = QMetaMethod::fromSignal(&Bridge::commandWritten);
    if (isSignalConnected(signal))
        emit commandWritten(command.toByteArray(), id);
}

void Bridge::AnswerSent(const Peer& to, const QByteArray& answer, quint64 commandId)
{
    Tap(TrafficEvent::Kind::AnswerSent, to, answer, commandId);
    emit answerSent(to, answer, commandId);
}

void Bridge::AnswerUndelivered(const QByteArray& answer)
{
    Tap(TrafficEvent::Kind::AnswerUndelivered, {}, answer, 0);
    emit answerUndelivered(answer);
}

void Bridge::DatagramRefused(const Peer& from)
{
    emit datagramRefused(from, ++refused_);
}

void Bridge::Failed(const QString& message)
{
    emit failed(message);
}

}  // namespace quillon

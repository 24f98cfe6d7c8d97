#include "bridge/bridge.h"

namespace quillon {

Bridge::Bridge(QObject* parent) : QObject(parent), forwarding_(serialLine_, *this, *this)
{
    udpEndpoint_.OnDataReceived = [this](QByteArrayView datagram, const Peer& from) {
        forwarding_.ForwardCommand(datagram, from);
    };
    serialLine_.OnReceived = [this](QByteArrayView bytes) { forwarding_.AssembleAnswers(bytes); };
    serialLine_.OnWriteFinished = [this](quint64 tag, QByteArrayView bytes) { forwarding_.WriteFinished(tag, bytes); };
    serialLine_.OnWriteFailed = [this](quint64 tag, const WriteFailure& failure) {
        forwarding_.WriteFailed(tag, failure);
    };
    connect(&serialLine_, &SerialLine::Failed, this, &Bridge::Failed);
    connect(&serialLine_, &SerialLine::LineStateChanged, this, [this](SerialLineState state, const QString& reason) {
        emit serialLineChanged(state, serialLine_.Settings().port, reason);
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
    udpEndpoint_.SetLocalPort(udpPort, address);
    return udpEndpoint_.BoundPort();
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

void Bridge::OpenSerial(const LineSettings& settings)
{
    serialLine_.Close();
    serialLine_.SetSettings(settings);
    serialLine_.OpenOrWait();
}

void Bridge::Stop()
{
    serialLine_.OnReceived = nullptr;
    serialLine_.OnWriteFinished = nullptr;
    serialLine_.OnWriteFailed = nullptr;
    serialLine_.Close();
    udpEndpoint_.OnDataReceived = nullptr;
}

void Bridge::SendFromConsole(const QByteArray& command)
{
    forwarding_.ForwardCommand(command, Peer::Console());
}

void Bridge::SendDatagram(QByteArrayView data, const Peer& to)
{
    if (!to.IsConsole())
        udpEndpoint_.SendDatagram(data, to);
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

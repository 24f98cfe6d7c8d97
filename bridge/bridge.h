#pragma once

#include "bridge/traffic_tap.h"
#include "forwarding/forwarding.h"
#include "platform/serial_line.h"
#include "platform/udp_endpoint.h"
#include "platform/serial_line_state.h"

#include <QHostAddress>
#include <QMetaMethod>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <vector>

namespace quillon {

// The serial link, the UDP endpoint and the forwarding between them, on the
// thread the bridge lives in. What happens is told through the signals, to
// as many observers as connect; with none connected they cost nothing.
class Bridge : public QObject, private ForwardingEvents, private AnswerTimer, private DatagramEndpoint {
    Q_OBJECT

public:
    explicit Bridge(QObject* parent = nullptr);
    ~Bridge() override;

    // Listens on `udpPort` (0 picks a free one) on `address`, every local
    // IPv4 address unless said otherwise, and returns the port bound;
    // throws UDPSockError.
    int Listen(int udpPort, const QHostAddress& address = QHostAddress::AnyIPv4);
    // Who may send commands; everyone unless this is called.
    void SetAllowed(const AllowList& allowed);
    // One command on the line at a time, each answer to the controller that
    // sent the command; an answer not there within `answerTimeoutMs` is
    // reported and the next command goes out.
    void SetOneAtATime(int answerTimeoutMs);
    // Throws EComPort when the line cannot be opened, and tries it again
    // every second until it opens.
    void OpenSerial(const LineSettings& settings);
    // The system's error number and text for the last failed open.
    int OpenError() const { return serialLine_.OpenError(); }
    // Ends all event delivery: the serial line first, then datagrams.
    void Stop();
    // A command from the monitor's console, handled as a datagram from
    // Peer::Console(): its answer is reported but sent nowhere.
    void SendFromConsole(const QByteArray& command);
    // Until removed, `tap` takes every datagram, command and answer as well
    // as the signals tell them.
    void AddTap(TrafficTap& tap);
    void RemoveTap(TrafficTap& tap);

signals:
    void datagramReceived(const quillon::Peer& from, const QByteArray& datagram);
    // `id` numbers the commands; `commandId` is the command an answer
    // belongs to (0: none).
    void commandWritten(const QByteArray& command, quint64 id);
    void answerSent(const quillon::Peer& to, const QByteArray& answer, quint64 commandId);
    // A framed answer that had no controller to go to (also a failure).
    void answerUndelivered(const QByteArray& answer);
    void failed(const QString& message);
    // A datagram from a controller that is not allowed; `refused` counts
    // them all since start.
    void datagramRefused(const quillon::Peer& from, qint64 refused);
    void serialLineChanged(quillon::SerialLineState state, const QString& port, const QString& reason);

private:
    void SendDatagram(QByteArrayView data, const Peer& to) override;
    void DatagramReceived(const Peer& from, QByteArrayView datagram) override;
    void CommandWritten(QByteArrayView command, quint64 id) override;
    void AnswerSent(const Peer& to, const QByteArray& answer, quint64 commandId) override;
    void StartWaiting(int ms) override;
    void StopWaiting() override { answerDeadlineMs_ = -1; }
    void CheckAnswerDeadline();
    void AnswerUndelivered(const QByteArray& answer) override;
    void DatagramRefused(const Peer& from) override;
    void Failed(const QString& message) override;
    void Tap(TrafficEvent::Kind kind, const Peer& peer, QByteArrayView bytes, quint64 id);

    SerialLine serialLine_;
    UdpEndpoint udpEndpoint_;
    Forwarding forwarding_;
    // One timer runs while answers are awaited and checks the deadline of
    // the command on the line when it fires, rather than being restarted
    // for every command.
    QTimer answerTimer_;
    QElapsedTimer clock_;
    qint64 answerDeadlineMs_ = -1;
    qint64 refused_ = 0;
    std::vector<TrafficTap*> taps_;
};

}  // namespace quillon

#pragma once

#include "bridge/bridge_config.h"
#include "bridge/bridge_observer.h"
#include "bridge/bridge_report.h"
#include "bridge/bridge_status.h"
#include "bridge/controller_connections.h"
#include "bridge/remote_port_session.h"
#include "forwarding/forwarding.h"
#include "forwarding/line_hold.h"
#include "platform/serial_line.h"
#include "platform/serial_line_state.h"
#include "platform/udp_endpoint.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QTimer>

#include <cstring>
#include <unordered_map>
#include <vector>

namespace quillon {

// The serial link, the UDP endpoint and the forwarding between them, on the
// thread the bridge lives in. Everything that happens goes to the observers
// added, in order, as it happens; with none added it costs nothing. The
// bridge keeps its totals and its line's state for observers that join late.
class Bridge : public QObject,
               private ForwardingEvents,
               private ConnectionEvents,
               private AnswerTimer,
               private SilenceTimer,
               private DatagramEndpoint,
               private HeldLine {
    Q_OBJECT

public:
    explicit Bridge(QObject* parent = nullptr);
    ~Bridge() override;

    // From now on `config` holds: its rules, and its address and ports,
    // which are bound unless already bound. Returns the UDP port bound
    // (kNoPort when none); throws UdpBindError or TcpListenError.
    int Apply(const BridgeConfig& config);
    // The TCP port controllers connect to; kNoPort when none.
    int TcpPort() const { return connections_.Port(); }
    // The port's error counts from `source`, for tests that stand in for a
    // port's driver.
    void CountLineErrorsWith(std::function<std::optional<LineErrors>()> source)
    {
        serialLine_.errorCountSource = std::move(source);
    }
    // Opens the line of the config applied last; throws SerialOpenError
    // when it cannot, and tries it again, at the config's interval, until
    // it opens.
    void OpenLine();
    // The system's error number for the last failed open.
    int OpenError() const { return serialLine_.OpenError(); }
    // Ends all event delivery: the serial line first, then datagrams.
    void Stop();
    // A command from the monitor's console (Peer::Console()) or the MQTT
    // broker (Peer::Broker()), handled as a datagram from it: its answer is
    // reported but sent nowhere.
    void SendFromInside(const QByteArray& command, const Peer& from);
    // Until removed, `observer` sees every event.
    void AddObserver(BridgeObserver& observer);
    void RemoveObserver(BridgeObserver& observer);
    qsizetype Observers() const { return qsizetype(observers_.size()); }
    const BridgeStatus& Status() const { return status_; }
    BridgeReport Report() const;

private:
    bool SendDatagram(QByteArrayView data, const Peer& to) override;
    void CommandArrived(QByteArrayView command, const Peer& from) override;
    void ConnectionRefused(const Peer& from, const QString& name) override;
    void ConnectionChanged(const Peer& peer, const QString& name, const QString& what) override;
    void ConnectionFailed(const QString& message) override { Failed(message); }
    LineHold::Arrival RemotePortArriving(const Peer& peer, const QString& name, bool takeOver) override
    {
        return hold_.Arriving(peer, name, takeOver);
    }
    void RemotePortOpened(const Peer& peer, const QString& name) override;
    void RemotePortBytes(QByteArrayView bytes) override;
    void RemotePortClosed() override;
    void RemotePortBehind(bool behind) override;
    void RemotePortWritten(QByteArrayView bytes);
    void GiveBack() override;
    // The status says which settings are in force while they are not the
    // configured ones.
    void NoteSettingsInForce();
    // A command from `from` goes on, unless the line is held.
    void Command(QByteArrayView command, const Peer& from);
    QString NameOf(const Peer& peer) const { return peer.OnConnection() ? connections_.NameOf(peer) : QString(); }
    void DatagramReceived(const Peer& from, QByteArrayView datagram, qsizetype commandLength,
                          quint64 commandId) override;
    void CommandWritten(QByteArrayView command, quint64 id) override;
    void AnswerSent(const Peer& to, const QByteArray& answer, quint64 commandId) override;
    void StartWaiting(int ms) override;
    void StopWaiting() override { answerDeadlineMs_ = -1; }
    void RestartSilence(std::chrono::microseconds gap) override;
    void StopSilence() override { silenceTimer_.stop(); }
    void CheckAnswerDeadline();
    void AnswerNowhereToGo(const QByteArray& answer) override;
    void DatagramRefused(const Peer& from) override;
    void Failed(const QString& message) override;
    void LineChanged(SerialLineState state, const QString& reason);
    void SeenFrom(const Peer& from);
    void Tell(TrafficEvent event, QByteArrayView bytes = {});

    SerialLine serialLine_;
    UdpEndpoint udpEndpoint_;
    BridgeConfig config_;
    // The address and port asked for when last bound; unbound at first.
    std::optional<std::pair<QHostAddress, int>> bound_;
    Forwarding forwarding_;
    ControllerConnections connections_;
    // Who holds the line as a remote serial port, and the holder's session
    // while one does.
    LineHold hold_;
    std::optional<RemotePortSession> remotePort_;
    // How often the modem's signals are read while a client holds the line.
    static constexpr int kModemCheckMs = 100;
    QTimer modemCheck_;
    // The port's error counts are looked at this often while it is open and
    // its driver keeps them.
    static constexpr int kLineErrorCheckMs = 1000;
    QTimer lineErrorCheck_;
    // The counts when last looked at; none before the first look at a port
    // just opened.
    std::optional<LineErrors> lineErrors_;
    void CheckLineErrors();
    // One timer runs while answers are awaited and checks the deadline of
    // the command on the line when it fires, rather than being restarted
    // for every command.
    QTimer answerTimer_;
    QTimer silenceTimer_;
    QElapsedTimer clock_;
    qint64 answerDeadlineMs_ = -1;
    BridgeStatus status_;
    // Bounded, so that a scan from many addresses or a stream of distinct
    // failures cannot grow them without end: past the bound the oldest
    // controller makes room, and new failure texts count under one line.
    static constexpr std::size_t kControllersKept = 256;
    static constexpr std::size_t kFailureTextsKept = 64;
    struct PeerHash {
        std::size_t operator()(const Peer& peer) const
        {
            quint64 high = 0, low = 0;
            std::memcpy(&high, peer.address.data(), 8);
            std::memcpy(&low, peer.address.data() + 8, 8);
            return std::hash<quint64> {}(high ^ (low * 0xC2B2AE3D27D4EB4Full) ^ (quint64(peer.port) << 16)
                                         ^ (quint64(peer.connection) * 0x9E3779B97F4A7C15ull));
        }
    };
    std::unordered_map<Peer, ControllerSeen, PeerHash> controllers_;
    std::unordered_map<QString, qint64> failureCounts_;
    std::optional<TrafficEvent> lastFailure_;
    std::vector<BridgeObserver*> observers_;
};

}  // namespace quillon

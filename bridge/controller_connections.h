#pragma once

#include "bridge/bridge_config.h"
#include "bridge/dialer.h"
#include "forwarding/holder_backlog.h"
#include "forwarding/line_hold.h"
#include "forwarding/peer.h"
#include "platform/failures.h"
#include "platform/stream_connection.h"
#include "platform/tcp_listener.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <map>
#include <set>

namespace quillon {

// The TCP port for controllers cannot be listened on.
// Blames --listen where the address was refused, else the port.
class TcpListenError : public Exception {
public:
    explicit TcpListenError(QString message, bool addressRefused = false)
        : Exception(std::move(message), addressRefused ? QStringLiteral("listen") : QStringLiteral("tcp-port"))
    {
    }
};

// What the controllers' connections tell the bridge.
class ConnectionEvents {
public:
    virtual ~ConnectionEvents() = default;
    // A whole command, cut from `from`'s stream by the dialect; valid
    // during the call only.
    virtual void CommandArrived(QByteArrayView command, const Peer& from) = 0;
    // A connection the allow list does not admit, closed at once.
    virtual void ConnectionRefused(const Peer& from, const QString& name) = 0;
    // A connection opened, became ready or closed: `what` in the user's
    // words.
    virtual void ConnectionChanged(const Peer& peer, const QString& name, const QString& what) = 0;
    // Something the user must hear of: a connection closed for what it did,
    // a handshake that failed, a controller that cannot be reached.
    virtual void ConnectionFailed(const QString& message) = 0;
    // As a remote serial port: what becomes of `peer`, which asks for the
    // line (with --tcp-kick-oldest, `takeOver`).
    virtual LineHold::Arrival RemotePortArriving(const Peer& peer, const QString& name, bool takeOver) = 0;
    // `peer` holds the line from now on, its bytes come through
    // RemotePortBytes, until RemotePortClosed.
    virtual void RemotePortOpened(const Peer& peer, const QString& name) = 0;
    virtual void RemotePortBytes(QByteArrayView bytes) = 0;
    virtual void RemotePortClosed() = 0;
    // The holder reads more slowly than the device sends: stop reading the
    // line until it has caught up (`behind` false).
    virtual void RemotePortBehind(bool behind) = 0;
};

// The controllers on TCP: the port they connect to and the one the bridge
// connects to itself, each connection one controller whose byte stream the
// dialect cuts into commands. Everything runs on the bridge's loop and
// nothing waits on a peer: what a peer has not read is bounded, and a
// connection past the bound is closed.
class ControllerConnections : public QObject {
    Q_OBJECT

public:
    // What may wait for a peer that reads slowly before its connection is
    // closed.
    static constexpr qsizetype kMaxWaitingBytes = 256 * 1024;
    // A remote serial port has one reader, which is not cut off: the line
    // is not read while it is behind (HolderBacklog). What may wait for it
    // all the same, the line's reads held: only a burst read before the
    // hold took effect.
    static constexpr qsizetype kMaxHolderBytes = 4 * 1024 * 1024;
    // How long a TLS client has for its handshake.
    static constexpr qint64 kHandshakeDeadlineMs = 10000;

    ControllerConnections(ConnectionEvents& events, QObject* parent = nullptr);
    ~ControllerConnections() override;

    // From now on `config` holds, with commands cut by `rules`' dialect
    // and connections admitted by its allow list. Listens anew only when
    // the address or the port changed; throws TcpListenError.
    void Apply(const TcpConfig& config, const QHostAddress& address, const ForwardingRules& rules);
    // The port listened on; kNoPort when none.
    int Port() const;
    // Sends `data` on `to`'s connection; false when it has closed.
    bool Send(const Peer& to, QByteArrayView data);
    // Stops or goes on reading `peer`'s connection.
    void PauseReading(const Peer& peer, bool paused);
    // The name `peer`'s certificate gave; empty when none.
    QString NameOf(const Peer& peer) const;
    // Connections open now, taken and dialled.
    int Open() const { return int(links_.size()); }
    // Where the connection the bridge dials stands, in words; empty when
    // it dials none.
    const QString& DialState() const { return dialer_.State(); }
    // From now on the controller of --connect is dialled: once the line
    // has been tried, so that its first command finds the line open (or,
    // with the device absent, is refused as a datagram's would be).
    void StartDialling();
    // Closes every connection and listens no more.
    void Stop();

private:
    struct Link {
        QPointer<StreamConnection> stream {};
        Peer peer {};
        QString name {};
        // The start of a command whose rest has not come yet.
        QByteArray unread {};
        qint64 lastHeardMs = 0;
        // When the peer's certificate expires; invalid without one.
        QDateTime expiry {};
        bool ready = false;
        bool dialled = false;
    };

    void Accepted(int fd, Peer from);
    StreamConnection* Watch(StreamConnection* stream, quint32 id);
    void Ready(quint32 id);
    void Take(quint32 id, QByteArrayView bytes);
    void Closed(quint32 id, const QString& reason, bool lost);
    // A connection that held the line as a remote serial port has gone.
    void Released(quint32 id);
    // Some of what waited for `id` went out.
    void Sent(quint32 id);
    // Ends `id`'s connection; `why` told as a failure unless empty.
    void End(quint32 id, const QString& why);
    void CheckIdle();
    // Tells of a failed handshake once for each peer address.
    void TellHandshakeFailure(const Peer& peer, const QString& reason);
    // The dialler's connection is up: a link like any other.
    void Dialled(StreamConnection* stream);
    int Taken() const;
    QString Who(const Link& link) const;

    ConnectionEvents& events_;
    TcpConfig config_;
    ForwardingRules rules_;
    TcpListener listener_;
    std::optional<std::pair<QHostAddress, int>> listening_;
    std::map<quint32, Link> links_;  // the oldest first
    quint32 nextId_ = 1;
    QElapsedTimer clock_;
    QTimer idleCheck_;
    // Peers whose failed handshakes were told already: one report each.
    std::set<Peer::Address> handshakeTold_;
    // The remote serial port's client holding the line; 0 when none.
    quint32 remoteHolder_ = 0;
    // What waits for its reader, and whether the line is not read meanwhile.
    HolderBacklog holderBacklog_;
    // The connection dialled: its link's id while it is up.
    quint32 dialledId_ = 0;
    bool dialling_ = false;
    Dialer dialer_;
};

}  // namespace quillon

#pragma once

#include "platform/stream_connection.h"

#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

namespace quillon {

// The controller the bridge connects to itself (--connect), kept
// connected: a try that fails, and a connection that is lost, are followed
// by another after 1 s, doubling to 30 s, and back to 1 s once connected.
// Nothing here waits: the host is looked up and connected to on the loop.
class Dialer : public QObject {
    Q_OBJECT

public:
    static constexpr int kFirstRedialMs = 1000;
    static constexpr int kLastRedialMs = 30000;

    struct Target {
        QString host {};
        quint16 port = 0;
        std::optional<QSslConfiguration> tls {};
    };
    struct Calls {
        // Starts a connection to the target; the dialer watches its first
        // OnReady or OnClosed.
        std::function<StreamConnection*(const Target& target, QObject* parent)> dial;
        // A connection that is up, handed over with its calls to set anew;
        // Lost is told when it ends.
        std::function<void(StreamConnection* stream)> connected;
        // Where the dialling stands changed, in the user's words.
        std::function<void(const QString& state)> changed;
        // A try failed, or the connection was lost: why, in the user's
        // words; a try follows after NextWaitMs() before it doubled.
        std::function<void(const QString& reason)> failed {};
    };

    Dialer(Calls calls, QObject* parent = nullptr);
    // A connection to the target: through Qt's TLS socket where the target
    // has TLS, on its own descriptor once connected where it has none.
    static StreamConnection* Dial(const Target& target, QObject* parent);

    // From now on `target` is dialled (none when its host is empty); a new
    // target drops the try under way and dials at once.
    void Apply(const Target& target);
    // The connection handed over has ended; `reason` in the user's words.
    void Lost(const QString& reason);
    // Where the dialling stands, in words; empty without a target.
    const QString& State() const { return state_; }
    // Whether a try waits its turn, and how long the wait after the next
    // failure will be.
    bool Waiting() const { return redial_.isActive(); }
    int NextWaitMs() const { return waitMs_; }
    // What the timer does when the wait is over; for tests that stand in
    // for the clock.
    void DialNow();
    void Stop();

private:
    void Failed(const QString& reason);
    void SetState(const QString& state);
    QString Where() const;

    Calls calls_;
    Target target_;
    QPointer<StreamConnection> dialling_;
    QTimer redial_;
    int waitMs_ = kFirstRedialMs;
    QString state_;
};

}  // namespace quillon

#pragma once

#include "shell/start/web_users.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>

#include <functional>
#include <map>
#include <optional>

namespace quillon {

// Who a signed-in browser is.
struct WebSession {
    QString user {};
    WebRole role = WebRole::Viewer;
    qint64 expiresMs = 0;
    // Signed in with a password, and so may sign out; not by certificate,
    // nor on a console open to anyone on this machine.
    bool signedIn = true;
    // The session's token, once signed in.
    QByteArray token {};
};

// The console's sessions, each a random token a cookie carries, which
// expire; and the wrong passwords of each address, after a few of which
// that address must wait, longer each time, before it is heard again. The
// clock is given, so that tests can move it.
class WebSessions {
public:
    static constexpr qint64 kLifetimeMs = 8 * 3600 * 1000;
    static constexpr int kMaxSessions = 1024;
    // Wrong tries an address has before it must wait, and the longest wait.
    static constexpr int kFreeTries = 5;
    static constexpr qint64 kLongestWaitMs = 60 * 1000;

    explicit WebSessions(std::function<qint64()> nowMs);

    // A new session's token.
    QByteArray Open(const QString& user, WebRole role);
    // The session of `token`, unless it has expired or was closed.
    std::optional<WebSession> Find(const QByteArray& token);
    void Close(const QByteArray& token);

    // How long `address` must still wait before a try is heard; 0 if not.
    qint64 WaitMs(const QHostAddress& address) const;
    // A try from `address` was wrong, or right (which forgets the wrong).
    void Tried(const QHostAddress& address, bool right);

private:
    struct Wrong {
        int count = 0;
        qint64 heardAgainMs = 0;
    };
    void Expire();

    std::function<qint64()> nowMs_;
    std::map<QByteArray, WebSession> sessions_;
    std::map<QByteArray, Wrong> wrong_;  // by address
};

}  // namespace quillon

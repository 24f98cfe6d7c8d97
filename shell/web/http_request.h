#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>

namespace quillon {

// One request as the parser gave it, whole: its head and its body.
struct HttpRequest {
    QByteArray method;
    QByteArray path;  // the target up to its query, as sent
    QByteArray query;  // after the '?', as sent
    // Field names in lower case, values as sent, in the order they came.
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    bool keepAlive = true;
    bool upgradeToWebSocket = false;
    // The bytes the request came as, for a WebSocket's own handshake.
    QByteArray raw;

    // The first field of that name (lower case), or empty.
    QByteArray Header(QByteArrayView name) const;
    // The value of the cookie of that name, or empty.
    QByteArray Cookie(QByteArrayView name) const;
    // A parameter of the query, or of a form body, decoded.
    QString QueryValue(const QString& name) const;
    QString FormValue(const QString& name) const;
};

// The value of the cookie `name` in a Cookie field's value, or empty.
QByteArray CookieIn(const QByteArray& field, QByteArrayView name);

// Who sent a request: the address, and the name a verified client
// certificate gives (empty without one).
struct HttpPeer {
    QHostAddress address {};
    QString certificateName {};
    bool overTls = false;
};

}  // namespace quillon

/*
 * Accepts connections on one port, wraps them in HttpConnection objects and passes those that
 * become WebSockets to Qt's WebSocket server. Listen picks a plain or a TLS listener, Take empties
 * its queue and MakeRoom keeps the list within its bound. webSockets_ does not listen itself: it
 * gets sockets from OpenWebSocket, with any TLS already done by the listener.
 */
#include "shell/web/http_server.h"

#include "platform/tls_stream.h"

#include <QSslServer>
#include <QSslSocket>

#include <algorithm>

namespace quillon {

HttpServer::HttpServer(HttpRequests& requests, QObject* parent)
    : QObject(parent), requests_(requests),
      webSockets_(QStringLiteral("Quillon"), QWebSocketServer::NonSecureMode)
{
    webSockets_.setHandshakeTimeout(kHandshakeDeadlineMs);
    connect(&webSockets_, &QWebSocketServer::newConnection, this, &HttpServer::webSocketReady);
}

// The connections are children, deleted by QObject's destructor when connections_ is already gone,
// so their ended() must no longer reach this object.
HttpServer::~HttpServer()
{
    for (HttpConnection* connection : connections_)
        connection->disconnect(this);
}

QString HttpServer::Listen(const QHostAddress& address, int port, const std::optional<QSslConfiguration>& tls)
{
    if (tls) {
        auto server = std::make_unique<QSslServer>();
        server->setSslConfiguration(*tls);
        server->setHandshakeTimeout(kHandshakeDeadlineMs);
        listener_ = std::move(server);
        overTls_ = true;
    } else {
        listener_ = std::make_unique<QTcpServer>();
    }
    listener_->setMaxPendingConnections(kMaxConnections);
    connect(listener_.get(), &QTcpServer::pendingConnectionAvailable, this, &HttpServer::Take);
    // "::" is every address of both families, as on the bridge's own
    // sockets: Qt's own name for that is Any.
    const QHostAddress where = address == QHostAddress::AnyIPv6 ? QHostAddress(QHostAddress::Any) : address;
    if (!listener_->listen(where, quint16(port)))
        return listener_->errorString();
    return {};
}

void HttpServer::UseTls(const QSslConfiguration& tls)
{
    // The cast gives null for a plain listener or before Listen, and the call then does nothing.
    if (auto* server = qobject_cast<QSslServer*>(listener_.get()))
        server->setSslConfiguration(tls);
}

quint16 HttpServer::Port() const
{
    return listener_ ? listener_->serverPort() : 0;
}

void HttpServer::Take()
{
    while (QTcpSocket* socket = listener_->nextPendingConnection()) {
        MakeRoom();
        HttpPeer peer {.address = socket->peerAddress(), .overTls = overTls_};
        // A TLS socket is handed out only after its handshake, so the client's certificate, if it
        // sent one, is known here.
        if (auto* tls = qobject_cast<QSslSocket*>(socket))
            peer.certificateName = CommonNameOf(tls->peerCertificate());
        auto* connection = new HttpConnection(socket, std::move(peer), requests_, this);
        connections_.push_back(connection);
        connect(connection, &HttpConnection::ended, this,
                [this, connection] { std::erase(connections_, connection); });
    }
}

// The smallest time is the longest wait, counted from when a connection was made or last answered.
// With 64 open, Drop emits ended() at once, which takes that connection off the list, and Take
// then adds the new one.
void HttpServer::MakeRoom()
{
    if (qsizetype(connections_.size()) < kMaxConnections)
        return;
    const auto idlest = std::min_element(connections_.begin(), connections_.end(), [](auto* a, auto* b) {
        return a->IdleSinceMs() < b->IdleSinceMs();
    });
    (*idlest)->Drop();
}

void HttpServer::OpenWebSocket(QTcpSocket* socket)
{
    // The HttpConnection that had this socket deletes itself and its children soon after, so the
    // socket changes parent first.
    socket->setParent(&webSockets_);
    // A handshake that fails closes the connection; it is then nobody's.
    connect(socket, &QTcpSocket::disconnected, socket, [socket, owner = &webSockets_] {
        if (socket->parent() == owner)
            socket->deleteLater();
    });
    webSockets_.handleConnection(socket);
}

QWebSocket* HttpServer::NextWebSocket()
{
    return webSockets_.nextPendingConnection();
}

}  // namespace quillon

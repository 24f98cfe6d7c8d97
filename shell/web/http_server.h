#pragma once

#include "shell/web/http_connection.h"

#include <QHostAddress>
#include <QObject>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QWebSocketServer>

#include <memory>
#include <optional>

namespace quillon {

// HTTP, and WebSockets where the requests let them open, on one port, over
// TLS when given a configuration. Requests are parsed by Boost's parser
// (HttpRequestReader) and WebSockets' handshakes and frames by Qt
// WebSockets: no parser of ours faces the network. At its bound of
// connections the one idle longest makes room, so clients that connect and
// say nothing never lock others out.
class HttpServer : public QObject {
    Q_OBJECT

public:
    static constexpr int kMaxConnections = 64;
    static constexpr int kHandshakeDeadlineMs = 10000;

    explicit HttpServer(HttpRequests& requests, QObject* parent = nullptr);
    ~HttpServer() override;

    // Empty, or why it cannot listen there, in one line.
    QString Listen(const QHostAddress& address, int port, const std::optional<QSslConfiguration>& tls);
    quint16 Port() const;
    bool OverTls() const { return overTls_; }
    // TLS for the connections taken from now on; those open keep theirs.
    void UseTls(const QSslConfiguration& tls);

    // A WebSocket handed over by HttpRequests::TakeWebSocket, once its
    // handshake is done (webSocketReady), or null.
    QWebSocket* NextWebSocket();
    // Hands a connection a request let open to the WebSockets' handshake.
    void OpenWebSocket(QTcpSocket* socket);

signals:
    void webSocketReady();

private:
    void Take();
    void MakeRoom();

    HttpRequests& requests_;
    std::unique_ptr<QTcpServer> listener_;
    QWebSocketServer webSockets_;
    bool overTls_ = false;
    std::vector<HttpConnection*> connections_;
};

}  // namespace quillon

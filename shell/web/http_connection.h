#pragma once

#include "shell/web/http_request_reader.h"
#include "shell/web/http_response.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <optional>

class QTcpSocket;

namespace quillon {

// What a server does with each request a connection gives: answer it, or
// (for a WebSocket's request) take the connection over, returning nothing.
class HttpRequests {
public:
    virtual ~HttpRequests() = default;
    virtual HttpResponse Answer(const HttpRequest& request, const HttpPeer& peer) = 0;
    // Why a WebSocket may not open, as the answer to send; nothing if it may.
    virtual std::optional<HttpResponse> RefusesWebSocket(const HttpRequest& request, const HttpPeer& peer) = 0;
    // The connection of a WebSocket let open, with its request's bytes to
    // read again: the server's from now on.
    virtual void TakeWebSocket(QTcpSocket* socket) = 0;
};

// One client's connection: its requests read and answered one after
// another. A request must come whole within its deadline however slowly
// its bytes trickle, a connection idle too long is closed, and a client
// that does not read what it is sent is cut off: each costs its own
// connection and nothing more.
class HttpConnection : public QObject {
    Q_OBJECT

public:
    static constexpr int kRequestDeadlineMs = 10000;
    static constexpr int kIdleDeadlineMs = 60000;
    static constexpr qint64 kMaxUnreadBytes = 1024 * 1024;

    HttpConnection(QTcpSocket* socket, HttpPeer peer, HttpRequests& requests, QObject* parent);

    // Since when it has been waiting for a request, for a server at its
    // bound to close the one idle longest.
    qint64 IdleSinceMs() const { return idleSinceMs_; }
    bool Busy() const { return reader_.Midway(); }
    // Closes at once.
    void Drop();

signals:
    void ended();

private:
    void Read();
    void Serve(const HttpRequest& request);
    void Refuse(int status, const QString& text);
    void Close(const HttpResponse& response);
    void Expected(int ms);

    QTcpSocket* socket_;
    HttpPeer peer_;
    HttpRequests& requests_;
    HttpRequestReader reader_;
    QTimer deadline_;
    qint64 idleSinceMs_ = 0;
    bool closing_ = false;
};

}  // namespace quillon

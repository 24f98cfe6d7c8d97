/*
 * Reads requests from one socket, has HttpRequests answer them in order and keeps the connection
 * within its limits of time and unread bytes. Read feeds the reader, Serve answers each whole
 * request and Refuse answers one that cannot be read. socket_ turns null once the connection is
 * dropped or handed to a WebSocket, and closing_ is set with the last answer; after either, no
 * more requests are served.
 */
#include "shell/web/http_connection.h"

#include <QDateTime>
#include <QTcpSocket>

namespace quillon {

HttpConnection::HttpConnection(QTcpSocket* socket, HttpPeer peer, HttpRequests& requests, QObject* parent)
    : QObject(parent), socket_(socket), peer_(std::move(peer)), requests_(requests),
      idleSinceMs_(QDateTime::currentMSecsSinceEpoch())
{
    socket_->setParent(this);
    deadline_.setSingleShot(true);
    connect(&deadline_, &QTimer::timeout, this, &HttpConnection::Drop);
    connect(socket_, &QTcpSocket::readyRead, this, &HttpConnection::Read);
    connect(socket_, &QTcpSocket::disconnected, this, &HttpConnection::Drop);
    Expected(kRequestDeadlineMs);
    Read();
}

// A null socket_ turns later calls away, so ended() goes out once from here. The signals are cut
// before abort(), which emits disconnected and would call Drop again. The object is deleted later
// because Read or Serve may still be on the stack.
void HttpConnection::Drop()
{
    if (!socket_)
        return;
    deadline_.stop();
    socket_->disconnect(this);
    socket_->abort();
    socket_ = nullptr;
    emit ended();
    deleteLater();
}

void HttpConnection::Expected(int ms)
{
    deadline_.start(ms);
}

void HttpConnection::Read()
{
    if (!socket_ || closing_)
        return;
    // Taken before Feed, so that only the step from idle to midway restarts the timer: with a
    // first byte at 0 s and more at 9 s, the deadline is still at 10 s.
    const bool wasIdle = !reader_.Midway();
    HttpRequestReader::State state = reader_.Feed(socket_->readAll());
    // The deadline runs from a request's first byte: trickling bytes never
    // stretch it.
    if (wasIdle && reader_.Midway())
        Expected(kRequestDeadlineMs);
    while (state == HttpRequestReader::State::Ready && socket_ && !closing_) {
        Serve(reader_.Take());
        // Take has already parsed on, so feeding nothing just tells whether another request is
        // ready.
        state = reader_.Feed({});
    }
    if (state != HttpRequestReader::State::Bad || !socket_ || closing_)
        return;
    const QString& problem = reader_.Problem();
    if (problem.contains(QLatin1StringView("header limit")))
        Refuse(431, QStringLiteral("The request's head is longer than %1 bytes.").arg(HttpRequestReader::kMaxHeadBytes));
    else if (problem.contains(QLatin1StringView("body limit")))
        Refuse(413, QStringLiteral("The request's body is longer than %1 bytes.").arg(HttpRequestReader::kMaxBodyBytes));
    else
        Refuse(400, QStringLiteral("The request could not be read: %1.").arg(problem));
}

void HttpConnection::Serve(const HttpRequest& request)
{
    if (request.upgradeToWebSocket) {
        if (const std::optional<HttpResponse> refusal = requests_.RefusesWebSocket(request, peer_)) {
            Close(*refusal);
            return;
        }
        // Its own handshake reads the request again: its bytes go back,
        // and whatever followed them.
        const QByteArray again = request.raw + reader_.Waiting();
        // ungetChar puts a byte in front of the rest, so they go back last first: T, E, G is read
        // again as "GET".
        for (qsizetype i = again.size(); i > 0; --i)
            socket_->ungetChar(again[i - 1]);
        // The socket is still a child of this object, so TakeWebSocket has to give it another
        // parent before deleteLater() takes effect, as HttpServer::OpenWebSocket does.
        QTcpSocket* socket = socket_;
        socket->disconnect(this);
        deadline_.stop();
        socket_ = nullptr;
        requests_.TakeWebSocket(socket);
        emit ended();
        deleteLater();
        return;
    }
    const HttpResponse response = requests_.Answer(request, peer_);
    if (!request.keepAlive) {
        Close(response);
        return;
    }
    socket_->write(HttpResponseBytes(response, request.method != "HEAD", true));
    if (socket_->bytesToWrite() > kMaxUnreadBytes) {
        Drop();
        return;
    }
    idleSinceMs_ = QDateTime::currentMSecsSinceEpoch();
    Expected(reader_.Midway() ? kRequestDeadlineMs : kIdleDeadlineMs);
}

// The timer is left running, so a client that does not take its last answer is dropped when it
// fires.
void HttpConnection::Close(const HttpResponse& response)
{
    socket_->write(HttpResponseBytes(response, true, false));
    closing_ = true;
    // What was written goes out before the connection closes.
    socket_->disconnectFromHost();
}

void HttpConnection::Refuse(int status, const QString& text)
{
    Close(HttpResponse::Text(status, text));
}

}  // namespace quillon

/*
 * Runs a connection through a Qt socket, with TLS or plain. Ready, run by the socket's encrypted
 * or connected signal, opens the way for bytes; Drain then hands them on until the taker pauses or
 * the stream ends. Ended and Close both set ended_, after which no more bytes are delivered and
 * Send refuses, but only Ended tells OnClosed. The taker sets its callbacks after Accepted or
 * Dialled has returned.
 */
#include "platform/qt_stream.h"

#include "platform/tcp_listener.h"

#include <QSslSocket>
#include <QTimer>

#include <unistd.h>

namespace quillon {

namespace {

constexpr qint64 kReadBufferBytes = 65536;

}  // namespace

QtStream* QtStream::Accepted(int fd, const QSslConfiguration& tls, QObject* parent)
{
    auto* socket = new QSslSocket;
    socket->setSslConfiguration(tls);
    auto* stream = new QtStream(socket, true, parent);
    if (!socket->setSocketDescriptor(fd)) {
        ::close(fd);
        // The socket did not take the descriptor, so it was closed here. The failure is told on
        // the loop's next turn, when the caller has the stream and can have set OnClosed.
        QTimer::singleShot(0, stream, [stream] { stream->Ended(stream->socket_->errorString(), true); });
        return stream;
    }
    socket->startServerEncryption();
    return stream;
}

QtStream* QtStream::Dialled(const QString& host, quint16 port, const QSslConfiguration* tls, QObject* parent)
{
    if (tls) {
        auto* socket = new QSslSocket;
        socket->setSslConfiguration(*tls);
        auto* stream = new QtStream(socket, true, parent);
        stream->dialled_ = true;
        socket->connectToHostEncrypted(host, port);
        return stream;
    }
    auto* stream = new QtStream(new QTcpSocket, false, parent);
    stream->dialled_ = true;
    stream->socket_->connectToHost(host, port);
    return stream;
}

QtStream::QtStream(QTcpSocket* socket, bool encrypted, QObject* parent)
    : StreamConnection(parent), socket_(socket), encrypted_(encrypted)
{
    socket_->setParent(this);
    // Bounded, so that a paused reader leaves the rest in the system.
    socket_->setReadBufferSize(kReadBufferBytes);
    buffer_.resize(kReadBufferBytes);
    // encrypted_ must be true only for a QSslSocket: this cast and the later ones rest on it. With
    // TLS the connected signal is not enough, as the handshake still follows it.
    if (encrypted_) {
        auto* tls = static_cast<QSslSocket*>(socket_);
        connect(tls, &QSslSocket::encrypted, this, &QtStream::Ready);
    } else {
        connect(socket_, &QTcpSocket::connected, this, &QtStream::Ready);
    }
    connect(socket_, &QTcpSocket::readyRead, this, &QtStream::Drain);
    connect(socket_, &QTcpSocket::bytesWritten, this, [this] {
        if (OnSent)
            OnSent();
    });
    // A peer that closes its end is told as an error too, before the
    // disconnection: that one is no loss.
    connect(socket_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        // Only a peer that closes after the stream was ready counts as no loss; the same close
        // during the handshake is a failed connection.
        Ended(FailureText(), !(ready_ && error == QAbstractSocket::RemoteHostClosedError));
    });
    connect(socket_, &QTcpSocket::disconnected, this,
            [this] { Ended(ready_ ? QStringLiteral("the peer closed the connection") : FailureText(), !ready_); });
}

QtStream::~QtStream()
{
    ended_ = true;
}

QString QtStream::FailureText() const
{
    // Certificate errors name the cause best, so they come first. Without them, a failure before
    // ready_ is still put down to the handshake, and a later one gets the socket's own text.
    if (encrypted_) {
        const auto* tls = static_cast<const QSslSocket*>(socket_);
        if (const QList<QSslError> errors = tls->sslHandshakeErrors(); !errors.isEmpty())
            return QStringLiteral("TLS handshake failed: %1").arg(errors.front().errorString());
        if (!ready_)
            return QStringLiteral("TLS handshake failed: %1").arg(socket_->errorString());
    }
    return socket_->errorString();
}

void QtStream::Ready()
{
    if (ended_)
        return;
    ready_ = true;
    socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Those accepted were tuned as they were; one dialled, with TLS or
    // not, needs its keepalive as much, or a controller that vanished
    // would hold its place for ever.
    if (dialled_)
        TuneControllerSocket(int(socket_->socketDescriptor()));
    if (encrypted_) {
        const QSslCertificate certificate = static_cast<QSslSocket*>(socket_)->peerCertificate();
        if (!certificate.isNull()) {
            const QStringList names = certificate.subjectInfo(QSslCertificate::CommonName);
            peerName_ = names.isEmpty() ? QString() : names.front();
            peerExpiry_ = certificate.expiryDate();
        }
    }
    // The taker hears that the connection is ready before it gets bytes. Drain turned away what
    // arrived earlier, and without this call that would lie until the next readyRead.
    if (OnReady)
        OnReady();
    Drain();
}

void QtStream::PauseReading(bool paused)
{
    paused_ = paused;
    // Drained on a later turn, not inside the caller's call; Drain tests paused_ again, in case
    // reading was paused anew by then.
    if (!paused)
        QTimer::singleShot(0, this, &QtStream::Drain);
}

void QtStream::Drain()
{
    if (!ready_ || ended_ || paused_)
        return;
    // Tested before each read, since OnBytes may pause or close the stream.
    while (!ended_ && !paused_ && socket_->bytesAvailable() > 0) {
        const qint64 got = socket_->read(buffer_.data(), buffer_.size());
        if (got <= 0)
            break;
        if (OnBytes)
            OnBytes(QByteArrayView(buffer_.constData(), got));
    }
}

void QtStream::Ended(const QString& reason, bool lost)
{
    if (ended_)
        return;
    // Set before abort(), which emits disconnected and so comes back into this method.
    ended_ = true;
    socket_->abort();
    if (OnClosed)
        OnClosed(reason, lost);
}

bool QtStream::Send(QByteArrayView data, qsizetype bound)
{
    if (ended_ || !ready_)
        return false;
    // Taken whole or not at all: with 900 bytes waiting and a bound of 1000, a write of 200 is
    // refused and nothing of it goes out.
    if (socket_->bytesToWrite() + data.size() > bound)
        return false;
    socket_->write(data.data(), data.size());
    // Sent now rather than at the loop's next turn: a small write is a
    // round trip's, and waits for nothing else.
    if (!encrypted_)
        socket_->flush();
    return true;
}

qsizetype QtStream::Waiting() const
{
    qsizetype waiting = socket_->bytesToWrite();
    // Bytes already encrypted but not yet taken by the system have left bytesToWrite(), so they
    // are added.
    if (encrypted_)
        waiting += static_cast<const QSslSocket*>(socket_)->encryptedBytesToWrite();
    return waiting;
}

void QtStream::Close()
{
    if (ended_)
        return;
    ended_ = true;
    socket_->abort();
}

QHostAddress QtStream::PeerAddress() const
{
    return socket_->peerAddress();
}

quint16 QtStream::PeerPort() const
{
    return socket_->peerPort();
}

}  // namespace quillon

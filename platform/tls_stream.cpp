/*
 * Carries a TLS connection as a stream of plain bytes, driven by the signals of one QSslSocket.
 * Accepted() or Dialled() starts the handshake, Ready() opens the stream to traffic, and Drain()
 * then hands received bytes to OnBytes. An error or disconnection goes through Ended(), which
 * reports it to OnClosed. The flag ended_ is a latch: whichever of Ended() and Close() comes first
 * settles the stream, and later calls of either do nothing.
 */
#include "platform/tls_stream.h"

#include "platform/tcp_listener.h"

#include <QSslSocket>
#include <QTimer>

#include <unistd.h>

namespace quillon {

namespace {

constexpr qint64 kReadBufferBytes = 65536;

}  // namespace

QString CommonNameOf(const QSslCertificate& certificate)
{
    return certificate.subjectInfo(QSslCertificate::CommonName).value(0);
}

TlsStream* TlsStream::Accepted(int fd, const QSslConfiguration& tls, QObject* parent)
{
    auto* socket = new QSslSocket;
    socket->setSslConfiguration(tls);
    auto* stream = new TlsStream(socket, parent);
    if (!socket->setSocketDescriptor(fd)) {
        ::close(fd);
        // Told from the event loop, since the caller has no stream to set OnClosed on until this
        // returns. With the stream as the timer's context, nothing runs if it is deleted first.
        QTimer::singleShot(0, stream, [stream] { stream->Ended(stream->socket_->errorString(), true); });
        return stream;
    }
    socket->startServerEncryption();
    return stream;
}

TlsStream* TlsStream::Dialled(const QString& host, quint16 port, const QSslConfiguration& tls, QObject* parent)
{
    auto* socket = new QSslSocket;
    socket->setSslConfiguration(tls);
    auto* stream = new TlsStream(socket, parent);
    stream->dialled_ = true;
    socket->connectToHostEncrypted(host, port);
    return stream;
}

TlsStream::TlsStream(QSslSocket* socket, QObject* parent) : StreamConnection(parent), socket_(socket)
{
    socket_->setParent(this);
    // Bounded, so that a paused reader leaves the rest in the system.
    socket_->setReadBufferSize(kReadBufferBytes);
    buffer_.resize(kReadBufferBytes);
    connect(socket_, &QSslSocket::connected, this, [this] { reached_ = true; });
    connect(socket_, &QSslSocket::encrypted, this, &TlsStream::Ready);
    connect(socket_, &QSslSocket::readyRead, this, &TlsStream::Drain);
    connect(socket_, &QSslSocket::bytesWritten, this, [this] {
        if (OnSent)
            OnSent();
    });
    // A peer that closes its end is told as an error too, before the
    // disconnection: that one is no loss.
    connect(socket_, &QSslSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        // An error after the handshake is a loss unless the peer closed its end; before the
        // handshake even that close counts as lost.
        Ended(FailureText(), !(ready_ && error == QAbstractSocket::RemoteHostClosedError));
    });
    connect(socket_, &QSslSocket::disconnected, this,
            [this] { Ended(ready_ ? QStringLiteral("the peer closed the connection") : FailureText(), !ready_); });
}

TlsStream::~TlsStream()
{
    ended_ = true;
}

QString TlsStream::FailureText() const
{
    // Certificate errors come first, as they name the cause more closely than the socket's own
    // text.
    if (const QList<QSslError> errors = socket_->sslHandshakeErrors(); !errors.isEmpty())
        return QStringLiteral("TLS handshake failed: %1").arg(errors.front().errorString());
    // A peer never reached (the port refused, the host unreachable) is
    // no handshake that failed.
    if (!ready_ && (reached_ || !dialled_))
        return QStringLiteral("TLS handshake failed: %1").arg(socket_->errorString());
    return socket_->errorString();
}

void TlsStream::Ready()
{
    if (ended_)
        return;
    ready_ = true;
    socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Those accepted were tuned as they were; one dialled needs its
    // keepalive as much, or a controller that vanished would hold its
    // place for ever.
    if (dialled_)
        TuneControllerSocket(int(socket_->socketDescriptor()));
    if (const QSslCertificate certificate = socket_->peerCertificate(); !certificate.isNull()) {
        peerName_ = CommonNameOf(certificate);
        peerExpiry_ = certificate.expiryDate();
    }
    if (OnReady)
        OnReady();
    // Drain() passes over whatever arrives before ready_ is set, so bytes already buffered are
    // fetched here.
    Drain();
}

void TlsStream::PauseReading(bool paused)
{
    if (std::exchange(paused_, paused) == paused)
        return;
    // No new readyRead comes for bytes already buffered, so resuming must ask for them. The timer
    // keeps OnBytes from running inside the caller's own call.
    if (!paused)
        QTimer::singleShot(0, this, &TlsStream::Drain);
}

void TlsStream::Drain()
{
    if (!ready_ || ended_ || paused_)
        return;
    // Checked again each round, because OnBytes may pause or close the stream.
    while (!ended_ && !paused_ && socket_->bytesAvailable() > 0) {
        const qint64 got = socket_->read(buffer_.data(), buffer_.size());
        if (got <= 0)
            break;
        if (OnBytes)
            OnBytes(QByteArrayView(buffer_.constData(), got));
    }
}

void TlsStream::Ended(const QString& reason, bool lost)
{
    if (ended_)
        return;
    // Order matters: Waiting() must count before ended_ switches it to unsent_ and before abort()
    // drops the buffers. As abort() can signal disconnected at once, ended_ must already be set by
    // then.
    unsent_ = Waiting();
    ended_ = true;
    socket_->abort();
    if (OnClosed)
        OnClosed(reason, lost);
}

bool TlsStream::Send(QByteArrayView data, qsizetype bound)
{
    if (ended_ || !ready_)
        return false;
    // All or nothing: with 900 bytes waiting and a bound of 1000, 100 more are taken and 101 are
    // refused whole.
    if (socket_->bytesToWrite() + data.size() > bound)
        return false;
    socket_->write(data.data(), data.size());
    return true;
}

qsizetype TlsStream::Waiting() const
{
    return ended_ ? unsent_ : socket_->bytesToWrite() + socket_->encryptedBytesToWrite();
}

void TlsStream::Flush()
{
    if (!ended_ && ready_)
        socket_->flush();
}

void TlsStream::Close()
{
    if (ended_)
        return;
    // Set before abort(), so that the disconnection it causes does not reach OnClosed. unsent_
    // stays 0, and so does Waiting() from here on.
    ended_ = true;
    socket_->abort();
}

QHostAddress TlsStream::PeerAddress() const
{
    return socket_->peerAddress();
}

quint16 TlsStream::PeerPort() const
{
    return socket_->peerPort();
}

}  // namespace quillon

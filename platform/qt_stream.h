#pragma once

#include "platform/stream_connection.h"

#include <QSslConfiguration>
#include <QTcpSocket>

namespace quillon {

// A connection through Qt's own sockets: TLS (QSslSocket, OpenSSL
// underneath), and the connection the bridge dials out, where Qt looks the
// host up without waiting. Bytes pass only once the connection is ready:
// nothing a peer sends before its handshake is done reaches anyone.
class QtStream : public StreamConnection {
    Q_OBJECT

public:
    // TLS as a server on `fd`, an accepted connection it takes.
    static QtStream* Accepted(int fd, const QSslConfiguration& tls, QObject* parent);
    // A connection to `host`:`port`, with TLS when `tls` is given.
    static QtStream* Dialled(const QString& host, quint16 port, const QSslConfiguration* tls, QObject* parent);
    ~QtStream() override;

    bool Send(QByteArrayView data, qsizetype bound) override;
    qsizetype Waiting() const override;
    void Close() override;
    void PauseReading(bool paused) override;
    QDateTime PeerExpiry() const override { return peerExpiry_; }
    QString PeerName() const override { return peerName_; }
    Peer Remote() const override { return {PeerAddress().toIPv4Address(), PeerPort()}; }
    // The address and port of the peer, once connected.
    QHostAddress PeerAddress() const;
    quint16 PeerPort() const;

private:
    QtStream(QTcpSocket* socket, bool encrypted, QObject* parent);
    void Ready();
    void Drain();
    void Ended(const QString& reason, bool lost);
    QString FailureText() const;

    QTcpSocket* socket_;
    bool encrypted_;
    bool dialled_ = false;
    bool ready_ = false;
    bool ended_ = false;
    bool paused_ = false;
    QString peerName_;
    QDateTime peerExpiry_;
    // What one read hands on, reused.
    QByteArray buffer_;
};

}  // namespace quillon

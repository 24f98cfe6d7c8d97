#pragma once

#include "platform/host_address.h"
#include "platform/stream_connection.h"

#include <QSslConfiguration>
#include <QSslSocket>

namespace quillon {

// The name a certificate gives its holder: its first common name; empty
// without a certificate or a common name.
QString CommonNameOf(const QSslCertificate& certificate);

// A TLS connection through Qt's QSslSocket (OpenSSL underneath), accepted
// or dialled, where Qt looks the host up without waiting. Bytes pass only
// once the handshake is done: nothing a peer sends before it reaches
// anyone.
class TlsStream : public StreamConnection {
    Q_OBJECT

public:
    // TLS as a server on `fd`, an accepted connection it takes.
    static TlsStream* Accepted(int fd, const QSslConfiguration& tls, QObject* parent);
    // TLS as a client to `host`:`port`.
    static TlsStream* Dialled(const QString& host, quint16 port, const QSslConfiguration& tls, QObject* parent);
    ~TlsStream() override;

    bool Send(QByteArrayView data, qsizetype bound) override;
    qsizetype Waiting() const override;
    void Close() override;
    void Flush() override;
    void PauseReading(bool paused) override;
    QDateTime PeerExpiry() const override { return peerExpiry_; }
    QString PeerName() const override { return peerName_; }
    Peer Remote() const override { return {AddressOf(PeerAddress()), PeerPort()}; }
    // Whether the TCP connection was made: a dialled stream that ends
    // before it is ready, once reached, failed its TLS handshake.
    bool Reached() const { return reached_; }
    // The address and port of the peer, once connected.
    QHostAddress PeerAddress() const;
    quint16 PeerPort() const;

private:
    TlsStream(QSslSocket* socket, QObject* parent);
    void Ready();
    void Drain();
    void Ended(const QString& reason, bool lost);
    QString FailureText() const;

    QSslSocket* socket_;
    bool dialled_ = false;
    bool reached_ = false;
    bool ready_ = false;
    bool ended_ = false;
    // What waited when the connection ended, for OnClosed to count.
    qsizetype unsent_ = 0;
    bool paused_ = false;
    QString peerName_;
    QDateTime peerExpiry_;
    // What one read hands on, reused.
    QByteArray buffer_;
};

}  // namespace quillon

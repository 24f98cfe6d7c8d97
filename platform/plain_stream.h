#pragma once

#include "platform/stream_connection.h"

#include <QByteArray>
#include <QSocketNotifier>
#include <QString>

#include <memory>

class QTcpSocket;

namespace quillon {

class ReadWatch;

// A TCP connection without TLS, straight on its descriptor: each wake-up
// reads all that waits, and a write goes out in one call. Only what the
// peer cannot take yet waits here, and the connection then watches for
// room, so that nothing waits on a peer that is slow to read.
class PlainStream : public StreamConnection {
    Q_OBJECT

public:
    // Takes `fd`, a connected non-blocking socket; ready at once.
    explicit PlainStream(int fd, QObject* parent = nullptr);
    // A connection to `host`:`port`: Qt looks the host up and connects
    // without waiting, and hands the descriptor over once connected, so
    // that no buffer of Qt's stands between the peer and the taker.
    static PlainStream* Dialled(const QString& host, quint16 port, QObject* parent);
    ~PlainStream() override;

    bool Send(QByteArrayView data, qsizetype bound) override;
    qsizetype Waiting() const override { return waiting_.size() + unsent_; }
    void Close() override;
    void Flush() override;
    void PauseReading(bool paused) override;
    Peer Remote() const override { return remote_; }
    // Tells OnReady on the loop's next turn, once the taker has set its
    // calls.
    void Start();

private:
    void Drain();
    void WatchReading();
    void Ended(const QString& reason, bool lost);
    void TakeOver(QTcpSocket* socket);

    int fd_;
    // While a dialled connection is being made.
    QTcpSocket* connecting_ = nullptr;
    // What the user reads when the peer closes its end.
    QString closedText_ = QStringLiteral("the controller closed the connection");
    Peer remote_;
    std::unique_ptr<ReadWatch> readable_;
    std::unique_ptr<QSocketNotifier> writable_;
    QByteArray waiting_;
    // What waited when the connection ended, for OnClosed to count.
    qsizetype unsent_ = 0;
};

}  // namespace quillon

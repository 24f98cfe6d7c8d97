#pragma once

#include "forwarding/peer.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>

namespace quillon {

// One controller's TCP connection, with or without TLS, as the bridge sees
// it: bytes in, bytes out and its end. Nothing here waits: what the peer
// has not taken yet waits in memory, up to a bound the caller sets.
class StreamConnection : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Queues `data` behind what waits; false, with nothing queued, when
    // what waits would pass `bound` bytes: the peer has stopped reading.
    virtual bool Send(QByteArrayView data, qsizetype bound) = 0;
    // Bytes queued that the system has not taken yet; once the connection
    // has failed or been closed by the peer, those it never took.
    virtual qsizetype Waiting() const = 0;
    // Ends the connection at once; no call comes after.
    virtual void Close() = 0;
    // Hands what waits to the system now, as far as it takes it without
    // waiting: for a last word before a Close.
    virtual void Flush() {}
    // While paused, nothing more is read: the peer's bytes wait in the
    // system, and TCP's own window stops the peer.
    virtual void PauseReading(bool paused) = 0;
    // The common name of the certificate the peer presented; empty
    // without one.
    virtual QString PeerName() const { return {}; }
    // When that certificate expires; invalid without one.
    virtual QDateTime PeerExpiry() const { return {}; }
    // The peer's address and port, where the connection knows them itself
    // (one that was dialled); none otherwise.
    virtual Peer Remote() const { return {}; }

    // The connection is open and, with TLS, its handshake done: only then
    // do bytes come.
    std::function<void()> OnReady;
    // Bytes as they came, valid during the call only. The call may close
    // the connection.
    std::function<void(QByteArrayView bytes)> OnBytes;
    // Some of what waited went to the system: Waiting() is smaller.
    std::function<void()> OnSent;
    // The peer closed the connection or it failed, before or after it was
    // ready; `reason` is what the user reads, and `lost` says it failed
    // (reset, timed out) rather than was closed. Nothing comes after.
    std::function<void(const QString& reason, bool lost)> OnClosed;
};

}  // namespace quillon

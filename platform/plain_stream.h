#pragma once

#include "platform/stream_connection.h"

#include <QByteArray>
#include <QSocketNotifier>

#include <memory>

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
    ~PlainStream() override;

    bool Send(QByteArrayView data, qsizetype bound) override;
    qsizetype Waiting() const override { return waiting_.size(); }
    void Close() override;
    void PauseReading(bool paused) override;
    // Tells OnReady on the loop's next turn, once the taker has set its
    // calls.
    void Start();

private:
    void Drain();
    void WatchReading();
    void Flush();
    void Ended(const QString& reason, bool lost);

    int fd_;
    std::unique_ptr<ReadWatch> readable_;
    std::unique_ptr<QSocketNotifier> writable_;
    QByteArray waiting_;
};

}  // namespace quillon

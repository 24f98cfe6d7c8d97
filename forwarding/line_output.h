#pragma once

#include <QByteArrayView>
#include <QString>

namespace quillon {

// What became of bytes handed to the serial line.
struct WriteResult {
    enum class Outcome {
        Taken,  // the line took them all at once
        Queued,  // they wait their turn; LineOutput's owner is told later how that ended
        Refused,  // nothing of them is written
    };
    Outcome outcome = Outcome::Taken;
    // Refused: what the user reads.
    QString failure {};
    // Refused because there is no line: what waits behind would fail alike.
    bool lineDown = false;
};

// How a queued write ended when it did not end well.
struct WriteFailure {
    QString message;
    // The line is gone; every write behind this one was dropped too.
    bool lineLost = false;
    // How many writes queued behind this one were dropped with it.
    qsizetype droppedBehind = 0;
};

// What the forwarding needs of the serial line; what the line receives, and
// how queued writes end, are pushed into the forwarding by whoever owns both.
class LineOutput {
public:
    virtual ~LineOutput() = default;

    // Hands `bytes` to the line after everything handed over before, and
    // never waits for it. `tag` comes back with the end of a queued write.
    // Refuses when the port is closed (even for 0 bytes), when the device
    // refuses, or when too much is already waiting.
    virtual WriteResult Write(QByteArrayView bytes, quint64 tag) = 0;
};

}  // namespace quillon

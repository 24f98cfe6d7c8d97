#pragma once

#include "forwarding/framing.h"
#include "forwarding/peer.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace quillon {

// The command a datagram carries for the line.
struct Command {
    // What goes to the device: a view into the datagram, or into
    // `rewritten` when the dialect had to change it.
    QByteArrayView bytes {};
    QByteArray rewritten {};
    // What the answer goes back with (a Modbus/UDP request's header); empty
    // when the answer alone makes the reply.
    QByteArray replyHeader {};
    // Set when the datagram is refused and nothing is written: what the
    // user reads.
    QString refused {};
};

// Where a dialect puts what it makes of the device's bytes.
class AnswerSink {
public:
    virtual ~AnswerSink() = default;
    // A whole answer, valid during the call only.
    virtual void AnswerGathered(QByteArrayView answer) = 0;
    // Bytes dropped on the way; `why` is what the user reads.
    virtual void AnswerDropped(const QString& why) = 0;
};

// The device's bytes on their way to becoming answers: kept by the
// forwarding for the whole run, worked on by its dialect.
struct AnswerGathering {
    QByteArray text;
    // Set while the rest of an over-long answer is skipped.
    bool skipping = false;
};

// One instrument protocol the bridge speaks, as a row of constants and
// functions. Adding one is a file that defines it and a row in the table
// of dialects; the forwarding, the options and the recordings take all
// they need from here.
struct Dialect {
    // What --protocol takes, and what --help says of it.
    const char* name;
    const char* help;
    // How its commands and answers are cut, before the user sets any part
    // otherwise.
    Framing framing;
    // Its answer gap is the line's silent interval (SilentInterval).
    bool gapIsSilentInterval;
    // Its bus carries one request at a time, whatever the user asks.
    bool oneAtATime;
    // Wireshark's dissectors for its datagrams, its commands and answers
    // on a TCP connection, and its serial line.
    const char* datagramDissector;
    const char* streamDissector;
    const char* lineDissector;

    // The command `datagram` from `from` carries.
    Command (*commandOf)(QByteArrayView datagram, const Framing& framing, const Peer& from);
    // How many bytes at the start of `stream` (a controller's connection)
    // make its first whole command; 0 while none is whole, -1 when the
    // stream is out of step and can make none.
    qsizetype (*commandInStream)(QByteArrayView stream, const Framing& framing);
    // Takes bytes the device sent, cut into reads by timing alone: every
    // whole answer, and every drop, goes to `sink`. `request` is the command
    // on the line, if one is.
    void (*gather)(AnswerGathering& gathering, QByteArrayView bytes, const Framing& framing, QByteArrayView request,
                   AnswerSink& sink);
    // The line has been silent for the answer gap.
    void (*silence)(AnswerGathering& gathering, const Framing& framing, QByteArrayView request, AnswerSink& sink);
    // The command on the line got no answer in time; may be null.
    void (*abandon)(AnswerGathering& gathering, AnswerSink& sink);
    // Appends to `reply` the datagram that carries `answer` back; returns
    // why it cannot go back (empty when it can).
    QString (*reply)(QByteArray& reply, QByteArrayView answer, const Framing& framing, QByteArrayView replyHeader);
    // What goes back when `command` got no answer in time; may be null,
    // and an empty result sends nothing.
    QByteArray (*noAnswer)(QByteArrayView command, QByteArrayView replyHeader);
    // Whether a device answers `command` at all; null: always.
    bool (*answered)(QByteArrayView command);
};

// The dialect a plain start speaks: a command through its first carriage
// return, an answer from "!" through a carriage return.
const Dialect& BangDialect();

// `dialect`'s framing on a line of `bitsPerCharacter` at `baudRate`.
Framing FramingOn(const Dialect& dialect, int baudRate, int bitsPerCharacter);

}  // namespace quillon

#pragma once

#include "forwarding/peer.h"
#include "platform/serial_line_state.h"

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>

#include <chrono>

namespace quillon {

// One thing the bridge did, as an observer on another thread receives it.
struct TrafficEvent {
    enum class Kind {
        DatagramReceived,
        CommandWritten,
        AnswerSent,
        AnswerNowhereToGo,
        DatagramRefused,
        Failure,
        SerialLine,
        // A block of bytes as the line gave it; only a capture asks for these.
        LineRead,
        // A controller's TCP connection opened, became ready or closed; or,
        // with no address, where the connection the bridge dials stands.
        Connection
    };

    Kind kind = Kind::Failure;
    qint64 usSinceEpoch = 0;
    Peer peer {};  // DatagramReceived, AnswerSent, DatagramRefused, Connection
    QByteArray bytes {};  // DatagramReceived, CommandWritten, AnswerSent, AnswerNowhereToGo, LineRead
    // CommandWritten: its number; AnswerSent: the command it answers;
    // DatagramReceived: the number its command gets if the line takes it
    quint64 commandId = 0;
    qsizetype commandLength = 0;  // DatagramReceived: how many of its first bytes are the command
    // Failure: the message; SerialLine: the port; with a peer on a
    // connection: the name its certificate gave, if any
    QString text {};
    QString reason {};  // SerialLine; Connection: what happened
    SerialLineState lineState = SerialLineState::Closed;  // SerialLine
};

using TrafficEvents = QList<TrafficEvent>;

// Round trips take a fraction of a millisecond, so event times are kept finer.
inline qint64 MicrosecondsSinceEpoch()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace quillon

// Its members can all be moved in memory as they are, so lists of events
// grow by reallocating rather than by moving each one.
Q_DECLARE_TYPEINFO(quillon::TrafficEvent, Q_RELOCATABLE_TYPE);
Q_DECLARE_METATYPE(quillon::TrafficEvent)

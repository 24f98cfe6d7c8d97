#pragma once

#include "forwarding/peer.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace quillon {

// What the forwarding tells about the traffic as it happens.
class ForwardingEvents {
public:
    virtual ~ForwardingEvents() = default;
    // Before anything is written; `datagram` is the whole datagram, valid
    // during the call only, and its first `commandLength` bytes are the
    // command as the dialect cut it (all of them where the dialect rewrites
    // it for the line). `commandId` is the number its command gets if the
    // line takes it (a command refused or empty takes none).
    virtual void DatagramReceived(const Peer& from, QByteArrayView datagram, qsizetype commandLength,
                                  quint64 commandId) = 0;
    // After the line took the whole command; `id` numbers the commands
    // from 1 in the order they were accepted.
    virtual void CommandWritten(QByteArrayView command, quint64 id) = 0;
    // `commandId` is the command the answer belongs to: the one on the line
    // with one command at a time, else the latest written (0: none, or
    // output the device sent on its own).
    virtual void AnswerSent(const Peer& to, const QByteArray& answer, quint64 commandId) = 0;
    // A framed answer that had no controller to go to.
    virtual void AnswerNowhereToGo(const QByteArray& answer) = 0;
    // A datagram from a controller outside the allowed list; nothing else
    // happened because of it.
    virtual void DatagramRefused(const Peer& from) = 0;
    // Something went wrong; `message` is what the user reads. The
    // forwarding has already done what the failure called for and goes on.
    virtual void Failed(const QString& message) = 0;
};

}  // namespace quillon

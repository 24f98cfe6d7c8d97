#pragma once

#include "forwarding/forwarding.h"
#include "forwarding/forwarding_events.h"

#include <QString>

namespace quillon {

// The session of a client that holds the line, as the hold sees it.
class LineHolder {
public:
    virtual ~LineHolder() = default;
    // Bytes the line received: the holder's alone while it holds the line.
    virtual void FromLine(QByteArrayView bytes) = 0;
};

// What giving the line back does to it.
class HeldLine {
public:
    virtual ~HeldLine() = default;
    // The configured settings again and BREAK off, whatever the holder set,
    // and what the line received for the holder and no one has read yet
    // dropped.
    virtual void GiveBack() = 0;
};

// Who holds the line as a remote serial port, and what that means for
// everyone else. While a client holds it, what the line receives is the
// holder's, and a command from any other controller is refused with the
// holder named; a client that asks for a held line is refused, or with
// take-over displaces the holder. When the holder leaves, the line is
// given back. Whenever the line changes hands the forwarding starts its
// answers afresh: nothing the device sent one of them reaches another.
class LineHold {
public:
    LineHold(Forwarding& forwarding, HeldLine& line, ForwardingEvents& events);

    // What becomes of a client that asks for the line.
    struct Arrival {
        enum class Kind { Holds, Refused, Displaces };
        Kind kind = Kind::Holds;
        // Refused and Displaces: what the user reads.
        QString why {};
    };
    Arrival Arriving(const Peer& peer, const QString& name, bool takeOver) const;
    // `peer` holds the line from now on, its session `holder`, until it
    // leaves.
    void Take(const Peer& peer, const QString& name, LineHolder& holder);
    // `peer` has gone; the line is given back when it held it. True when
    // it did.
    bool Leave(const Peer& peer);

    bool Held() const { return holder_ != nullptr; }
    const Peer& HolderPeer() const { return peer_; }
    const QString& HolderName() const { return name_; }
    // Who holds the line, "NAME (ADDRESS:PORT/tcp)" or the address alone;
    // empty when no one does.
    QString Holder() const;

    // A command from `from`: forwarded, or refused and told while another
    // holds the line. True when it was refused.
    bool Command(QByteArrayView datagram, const Peer& from);
    // Bytes the line received.
    void FromLine(QByteArrayView bytes);

private:
    Forwarding& forwarding_;
    HeldLine& line_;
    ForwardingEvents& events_;
    LineHolder* holder_ = nullptr;
    Peer peer_ {};
    QString name_;
};

}  // namespace quillon

#include "forwarding/line_hold.h"

namespace quillon {

namespace {

QString Who(const Peer& peer, const QString& name)
{
    return name.isEmpty() ? peer.ToString() : QStringLiteral("%1 (%2)").arg(name, peer.ToString());
}

}  // namespace

LineHold::LineHold(Forwarding& forwarding, HeldLine& line, ForwardingEvents& events)
    : forwarding_(forwarding), line_(line), events_(events)
{
}

LineHold::Arrival LineHold::Arriving(const Peer& peer, const QString& name, bool takeOver) const
{
    if (!Held() || peer == peer_)
        return {};
    if (!takeOver)
        return {
            Arrival::Kind::Refused,
            QStringLiteral("Connection of %1 refused: %2 holds the line (RFC 2217)").arg(Who(peer, name), Holder())};
    return {Arrival::Kind::Displaces,
            QStringLiteral("Connection of %1 closed: %2 takes the line (--tcp-kick-oldest)")
                .arg(Holder(), Who(peer, name))};
}

// Whoever holds the line drives it: what the forwarding had gathered of an
// answer belongs to no one now.
void LineHold::Take(const Peer& peer, const QString& name, LineHolder& holder)
{
    holder_ = &holder;
    peer_ = peer;
    name_ = name;
    forwarding_.StartAfresh();
}

// What the device sent the holder and is still on its way is dropped with
// the line's input, and the forwarding starts afresh: the next controller
// hears only answers to its own commands.
bool LineHold::Leave(const Peer& peer)
{
    if (!Held() || peer != peer_)
        return false;
    holder_ = nullptr;
    line_.GiveBack();
    forwarding_.StartAfresh();
    return true;
}

QString LineHold::Holder() const
{
    return Held() ? Who(peer_, name_) : QString();
}

bool LineHold::Command(QByteArrayView datagram, const Peer& from)
{
    if (!Held()) {
        forwarding_.ForwardCommand(datagram, from);
        return false;
    }
    events_.Failed(QStringLiteral("Command from %1 refused, nothing written: %2 holds the line (RFC 2217)")
                       .arg(from.ToString(), Holder()));
    return true;
}

void LineHold::FromLine(QByteArrayView bytes)
{
    if (holder_)
        holder_->FromLine(bytes);
    else
        forwarding_.AssembleAnswers(bytes);
}

}  // namespace quillon

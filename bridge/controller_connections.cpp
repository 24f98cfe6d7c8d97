/*
 * Keeps the TCP connections of controllers, taken by the listener or dialled, as links under
 * numbers of their own, and turns their bytes into commands for the events object. A stream's
 * callbacks carry only the link's number: Ready admits the link, Take cuts commands from its
 * bytes, Send writes answers back. Apart from Stop, a link leaves through Closed, when its stream
 * ended, or End, when the bridge decides so; both erase it before telling anyone. With rfc2217 one
 * taken link is the holder, whose bytes pass uncut. In remoteHolder_ and dialledId_, 0 means none.
 */
#include "bridge/controller_connections.h"

#include "forwarding/limits.h"
#include "platform/failures.h"
#include "platform/plain_stream.h"
#include "platform/tls_stream.h"

#include <unistd.h>

namespace quillon {

namespace {

// Peers whose failed handshakes are remembered; past it, all are forgotten.
constexpr std::size_t kHandshakesRemembered = 4096;

}  // namespace

ControllerConnections::ControllerConnections(ConnectionEvents& events, QObject* parent)
    : QObject(parent), events_(events),
      dialer_({.dial = &Dialer::Dial,
               .connected = [this](StreamConnection* stream) { Dialled(stream); },
               .changed = [this](const QString& state) { events_.ConnectionChanged({}, {}, state); }})
{
    // Must run before any link is made, since each link's lastHeardMs is read from this clock.
    clock_.start();
    listener_.OnAccepted = [this](int fd, const Peer& from) { Accepted(fd, from); };
    connect(&idleCheck_, &QTimer::timeout, this, &ControllerConnections::CheckIdle);
}

ControllerConnections::~ControllerConnections()
{
    Stop();
}

void ControllerConnections::Apply(const TcpConfig& config, const QHostAddress& address, const ForwardingRules& rules)
{
    // The connection to another controller than the one asked for now ends
    // before the new one is dialled.
    if (dialledId_ != 0 && (config.dialHost != config_.dialHost || config.dialPort != config_.dialPort))
        End(dialledId_, {});
    config_ = config;
    rules_ = rules;
    // Compares with what was asked for, not with the port bound: applying port 0 twice keeps the
    // free port picked the first time. kNoPort is remembered too, with the listener closed. After
    // a failure listening_ is empty, so applying the same address and port again makes a new
    // attempt; config_ and rules_ are the new ones by then.
    if (const std::pair wanted {address, config.port}; listening_ != wanted) {
        listener_.Close();
        if (config.port != kNoPort && !listener_.Listen(address, quint16(config.port))) {
            listening_.reset();
            throw TcpListenError(
                QStringLiteral("Unable to listen on TCP port %1: %2").arg(config.port).arg(listener_.ErrorString()),
                listener_.AddressRefused());
        }
        listening_ = wanted;
    }
    // A quarter of the timeout, at most a second, bounds how late a silent link is noticed: 2 s
    // gives a check every 501 ms, 4 s or more every 1000 ms. Without an idle timeout TLS still
    // needs the check, for stalled handshakes and expired certificates.
    if (config.idleTimeoutS > 0)
        idleCheck_.start(std::min(1000, config.idleTimeoutS * 1000 / 4 + 1));
    else if (config.tlsServer || config.tlsClient)
        idleCheck_.start(1000);
    else
        idleCheck_.stop();
    // Until StartDialling is first called, a dial host is only stored; from then on each Apply
    // passes the current one to the dialler.
    if (dialling_)
        StartDialling();
}

void ControllerConnections::StartDialling()
{
    dialling_ = true;
    dialer_.Apply({.host = config_.dialHost, .port = config_.dialPort, .tls = config_.tlsClient});
}

int ControllerConnections::Port() const
{
    return listening_ && listening_->second != kNoPort ? listener_.ListeningPort() : kNoPort;
}

void ControllerConnections::Stop()
{
    listener_.Close();
    // Forgotten so that a later Apply listens again even on the same address and port.
    listening_.reset();
    idleCheck_.stop();
    for (auto& [id, link] : links_) {
        if (link.stream) {
            link.stream->Close();
            link.stream->deleteLater();
        }
    }
    links_.clear();
    remoteHolder_ = 0;
    dialledId_ = 0;
    dialer_.Stop();
}

QString ControllerConnections::Who(const Link& link) const
{
    // Both values go in through one arg call, so a "%2" inside a certificate's name is not taken
    // for a place to fill.
    return link.name.isEmpty() ? link.peer.ToString() : QStringLiteral("%1 (%2)").arg(link.name, link.peer.ToString());
}

int ControllerConnections::Taken() const
{
    // The dialled connection takes none of the maxClients places: 17 links with one of them
    // dialled count as 16.
    return int(links_.size()) - (dialledId_ != 0 ? 1 : 0);
}

StreamConnection* ControllerConnections::Watch(StreamConnection* stream, quint32 id)
{
    // The callbacks hold the number rather than a reference to the Link, so one that comes after
    // the link was erased finds nothing and does no harm to another.
    stream->OnReady = [this, id] { Ready(id); };
    stream->OnBytes = [this, id](QByteArrayView bytes) { Take(id, bytes); };
    stream->OnClosed = [this, id](const QString& reason, bool lost) { Closed(id, reason, lost); };
    stream->OnSent = [this, id] { Sent(id); };
    return stream;
}

// A connection the allow list cannot admit by its address costs nothing
// more than its refusal, unless a certificate's name may still admit it.
void ControllerConnections::Accepted(int fd, Peer from)
{
    from.connection = nextId_++;
    const AllowList& allowed = rules_.allowed;
    // A name can only come from a certificate, so without TLS an address that is not admitted is
    // refused here at once. With TLS and names in the list the decision waits for Ready.
    if (!allowed.Admits(from.address) && !(config_.tlsServer && allowed.HasNames())) {
        ::close(fd);
        events_.ConnectionRefused(from, {});
        return;
    }
    if (Taken() >= config_.maxClients) {
        const auto oldest =
            std::find_if(links_.begin(), links_.end(), [](const auto& entry) { return !entry.second.dialled; });
        // With a maxClients of 0 there may be no taken link to close; the new connection is then
        // refused even with kickOldest.
        if (!config_.kickOldest || oldest == links_.end()) {
            ::close(fd);
            events_.ConnectionFailed(QStringLiteral("Connection from %1 refused: %2 controllers are connected already "
                                                    "(--tcp-max-clients)")
                                         .arg(from.ToString())
                                         .arg(config_.maxClients));
            return;
        }
        End(oldest->first,
            QStringLiteral("Connection of %1 closed to make room for %2 (--tcp-kick-oldest)")
                .arg(Who(oldest->second), from.ToString()));
    }
    StreamConnection* stream = nullptr;
    if (config_.tlsServer) {
        stream = TlsStream::Accepted(fd, *config_.tlsServer, this);
    } else {
        auto* plain = new PlainStream(fd, this);
        plain->Start();
        stream = plain;
    }
    links_.emplace(from.connection,
                   Link {.stream = Watch(stream, from.connection), .peer = from, .lastHeardMs = clock_.elapsed()});
    events_.ConnectionChanged(from, {}, QStringLiteral("connected"));
}

// With TLS, a name may admit the connection that its address did not.
void ControllerConnections::Dialled(StreamConnection* stream)
{
    const quint32 id = nextId_++;
    Peer peer = stream->Remote();
    peer.connection = id;
    stream->setParent(this);
    links_.emplace(id,
                   Link {.stream = Watch(stream, id), .peer = peer, .lastHeardMs = clock_.elapsed(), .dialled = true});
    dialledId_ = id;
    // The dialler hands over a stream that is already connected, so Ready is called here instead
    // of waiting for OnReady. dialledId_ is set first, as Ready may lead to events that look at
    // the links.
    Ready(id);
}

void ControllerConnections::Ready(quint32 id)
{
    const auto found = links_.find(id);
    if (found == links_.end())
        return;
    Link& link = found->second;
    link.name = link.stream->PeerName();
    if (!link.dialled && !rules_.allowed.AdmitsConnection(link.peer.address, link.name)) {
        // Copied because End erases the link they are read from.
        const Peer peer = link.peer;
        const QString name = link.name;
        End(id, {});
        events_.ConnectionRefused(peer, name);
        return;
    }
    if (config_.rfc2217 && !link.dialled) {
        const LineHold::Arrival arrival = events_.RemotePortArriving(link.peer, link.name, config_.kickOldest);
        if (arrival.kind == LineHold::Arrival::Kind::Refused) {
            End(id, arrival.why);
            return;
        }
        // The former holder ends before the new one is entered, so RemotePortClosed for the old
        // comes before RemotePortOpened for the new, and Released does not clear the new holder's
        // number.
        if (arrival.kind == LineHold::Arrival::Kind::Displaces)
            End(remoteHolder_, arrival.why);
    }
    // Looked up anew, as ending the former holder changed links_. Until ready is set, Take drops
    // whatever the link sends.
    Link& ready = links_.at(id);
    ready.ready = true;
    ready.expiry = ready.stream->PeerExpiry();
    ready.lastHeardMs = clock_.elapsed();
    if (config_.rfc2217 && !ready.dialled) {
        // Set before the event, so that anything sent in answer to it already goes by the holder's
        // bound in Send.
        remoteHolder_ = id;
        events_.RemotePortOpened(ready.peer, ready.name);
        return;
    }
    // A plain connection that was taken has been told as "connected" already and gets no second
    // line.
    if (config_.tlsServer || link.dialled)
        events_.ConnectionChanged(link.peer, link.name,
                                  link.name.isEmpty() ? QStringLiteral("ready")
                                                      : QStringLiteral("ready, certificate of %1").arg(link.name));
}

// Commands are cut from the bytes as they come; only the start of one
// whose rest is still to come is kept. A command may close the connection
// (its answer overran the bound), so the link is looked up anew after each.
void ControllerConnections::Take(quint32 id, QByteArrayView bytes)
{
    auto found = links_.find(id);
    if (found == links_.end() || !found->second.ready)
        return;
    Link& link = found->second;
    link.lastHeardMs = clock_.elapsed();
    if (id == remoteHolder_) {
        events_.RemotePortBytes(bytes);
        return;
    }
    // A copy, since the link may be gone after CommandArrived while the peer is still needed for
    // the next command or a message.
    const Peer from = link.peer;
    QByteArray held;
    QByteArrayView stream = bytes;
    // Bytes kept from last time go in front of the new ones. With 10 kept, 30 arriving and
    // commands of 16 bytes, two are handed on, used ends at 32 and 8 bytes are kept again.
    if (!link.unread.isEmpty()) {
        held = std::move(link.unread);
        held.append(bytes);
        stream = held;
    }
    qsizetype used = 0;
    while (used < stream.size()) {
        const qsizetype length = rules_.dialect->commandInStream(stream.sliced(used), rules_.framing);
        if (length < 0) {
            End(id,
                QStringLiteral("Connection of %1 closed: what it sent is not %2, and the next command cannot "
                               "be found")
                    .arg(from.ToString(), QLatin1StringView(rules_.dialect->name)));
            return;
        }
        // 0 means the command is not complete yet; a negative length means no command can begin
        // here, and with no way to find the next one the connection ends.
        if (length == 0)
            break;
        events_.CommandArrived(stream.sliced(used, length), from);
        used += length;
        if (!links_.contains(id))
            return;
    }
    const QByteArrayView rest = stream.sliced(used);
    if (rest.size() > kMaxDatagramBytes) {
        End(id,
            QStringLiteral("Connection of %1 closed: %2 bytes came without the end of a command")
                .arg(from.ToString())
                .arg(rest.size()));
        return;
    }
    // A deep copy, because rest points into held or into the caller's bytes, neither of which
    // outlasts this call.
    links_.at(id).unread = rest.toByteArray();
}

bool ControllerConnections::Send(const Peer& to, QByteArrayView data)
{
    const auto found = links_.find(to.connection);
    if (found == links_.end() || !found->second.stream)
        return false;
    StreamConnection& stream = *found->second.stream;
    // The holder has a bound of its own. Its backlog is also watched, and RemotePortBehind is told
    // only when Waiting reports true, not for every send.
    if (to.connection == remoteHolder_ && stream.Send(data, kMaxHolderBytes)) {
        if (holderBacklog_.Waiting(stream.Waiting()))
            events_.RemotePortBehind(holderBacklog_.Behind());
        return true;
    }
    if (to.connection != remoteHolder_ && stream.Send(data, kMaxWaitingBytes))
        return true;
    // The text is complete before End runs, which matters because End erases the link and may
    // clear remoteHolder_, on which the number of bytes depends.
    End(to.connection,
        QStringLiteral("Connection of %1 closed: it stopped reading, and %2 bytes of answers waited "
                       "for it")
            .arg(Who(found->second))
            .arg(to.connection == remoteHolder_ ? kMaxHolderBytes : kMaxWaitingBytes));
    return false;
}

void ControllerConnections::Sent(quint32 id)
{
    // Only a holder that is behind needs watching as its bytes drain; this is where it is told to
    // have caught up.
    if (id != remoteHolder_ || !holderBacklog_.Behind())
        return;
    const auto found = links_.find(id);
    const qsizetype waiting = found != links_.end() && found->second.stream ? found->second.stream->Waiting() : 0;
    if (holderBacklog_.Waiting(waiting))
        events_.RemotePortBehind(holderBacklog_.Behind());
}

void ControllerConnections::PauseReading(const Peer& peer, bool paused)
{
    if (const auto found = links_.find(peer.connection); found != links_.end() && found->second.stream)
        found->second.stream->PauseReading(paused);
}

QString ControllerConnections::NameOf(const Peer& peer) const
{
    const auto found = links_.find(peer.connection);
    return found == links_.end() ? QString() : found->second.name;
}

// A handshake that fails is told once for each address: a scanner that
// retries costs one line.
// A connection that failed once it was up (its peer vanished, or reset
// it) is a loss the user hears of; one its peer closed is not.
void ControllerConnections::Closed(quint32 id, const QString& reason, bool lost)
{
    const auto found = links_.find(id);
    if (found == links_.end())
        return;
    // A copy, as the link is erased before any event goes out: a handler that calls back in no
    // longer finds it, and a second Closed or End for the same number returns early.
    const Link link = found->second;
    links_.erase(found);
    Released(id);
    if (link.stream)
        link.stream->deleteLater();
    // Concerns only connections taken over TLS that never became ready; one that was ready and got
    // lost is told below instead.
    if (!link.ready && config_.tlsServer && !link.dialled)
        TellHandshakeFailure(link.peer, reason);
    if (lost && link.ready)
        events_.ConnectionFailed(QStringLiteral("Connection of %1 lost: %2").arg(Who(link), reason));
    events_.ConnectionChanged(link.peer, link.name, QStringLiteral("closed: %1").arg(reason));
    if (link.dialled) {
        dialledId_ = 0;
        dialer_.Lost(reason);
    }
}

void ControllerConnections::End(quint32 id, const QString& why)
{
    const auto found = links_.find(id);
    if (found == links_.end())
        return;
    const Link link = found->second;
    links_.erase(found);
    Released(id);
    if (link.stream) {
        // The link is already gone here, so if closing the stream calls Closed, that finds nothing
        // and the end is told once.
        link.stream->Close();
        link.stream->deleteLater();
    }
    if (!why.isEmpty())
        events_.ConnectionFailed(why);
    events_.ConnectionChanged(link.peer, link.name,
                              why.isEmpty() ? QStringLiteral("closed") : QStringLiteral("closed by the bridge"));
    // Why was told above, once; the dialler's state says only who closed.
    if (link.dialled) {
        // Cleared before the dialler hears of the loss, so a new connection it makes cannot have
        // its number wiped afterwards.
        dialledId_ = 0;
        dialer_.Lost(QStringLiteral("closed by the bridge"));
    }
}

// The line is read again whatever became of the holder's reader.
void ControllerConnections::Released(quint32 id)
{
    if (id != remoteHolder_)
        return;
    // Cleared first, so that handlers of the two events below find no holder. Reading resumes
    // before the close is told.
    remoteHolder_ = 0;
    if (holderBacklog_.Behind()) {
        holderBacklog_.Reset();
        events_.RemotePortBehind(false);
    }
    events_.RemotePortClosed();
}

// A handshake that has not finished in time costs its peer the connection:
// a peer that opens connections and stalls them would otherwise hold every
// place there is.
void ControllerConnections::CheckIdle()
{
    const qint64 now = clock_.elapsed();
    const qint64 limitMs = qint64(config_.idleTimeoutS) * 1000;
    const QDateTime utcNow = QDateTime::currentDateTimeUtc();
    // Numbers are gathered first because End erases from links_, which must not happen while the
    // loop walks it.
    std::vector<quint32> stalled;
    std::vector<quint32> silent;
    std::vector<quint32> expired;
    for (const auto& [id, link] : links_) {
        // A link lands in one list at most, expiry first. The dialled link is exempt from both
        // time limits but not from its certificate's expiry. For a link not yet ready, lastHeardMs
        // is still the moment it was accepted, since Take does not update it, so trickling bytes
        // does not extend the handshake. With a timeout of 30 s, a link last heard at 100000 ms
        // ends at the first check from 130000 ms on.
        if (link.expiry.isValid() && link.expiry <= utcNow)
            expired.push_back(id);
        else if (!link.dialled && !link.ready && now - link.lastHeardMs >= kHandshakeDeadlineMs)
            stalled.push_back(id);
        else if (!link.dialled && limitMs > 0 && now - link.lastHeardMs >= limitMs)
            silent.push_back(id);
    }
    for (const quint32 id : stalled) {
        const Peer peer = links_.at(id).peer;
        // Ended without a reason, so that the failure is told by TellHandshakeFailure alone, with
        // its limit of one line for each address.
        End(id, {});
        TellHandshakeFailure(
            peer, QStringLiteral("the handshake did not finish within %1 s").arg(kHandshakeDeadlineMs / 1000));
    }
    // A certificate is checked at the handshake only: one that expires
    // while its connection is up ends the connection, as a new handshake
    // would refuse it.
    for (const quint32 id : expired) {
        const Link& link = links_.at(id);
        End(id,
            QStringLiteral("Connection of %1 closed: its certificate expired at %2; it may connect again with a "
                           "renewed one")
                .arg(Who(link), link.expiry.toString(Qt::ISODate)));
    }
    for (const quint32 id : silent) {
        End(id,
            QStringLiteral("Connection of %1 closed: silent for %2 s (--tcp-idle-timeout)")
                .arg(Who(links_.at(id)))
                .arg(config_.idleTimeoutS));
    }
}

void ControllerConnections::TellHandshakeFailure(const Peer& peer, const QString& reason)
{
    // The set is emptied at the bound whichever address failed, so one told before may be told
    // once more. Only the address counts, not the port, which changes with each new try.
    if (handshakeTold_.size() >= kHandshakesRemembered)
        handshakeTold_.clear();
    if (handshakeTold_.insert(peer.address).second)
        events_.ConnectionFailed(
            QStringLiteral("TLS with %1 failed, nothing was taken from it: %2").arg(peer.ToString(), reason));
}

}  // namespace quillon

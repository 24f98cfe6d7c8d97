/*
 * Watches the network for services of the given types and turns what Avahi reports into Qt
 * signals. On Running, Changed calls Browse, which opens a browser per type; a new service gets a
 * resolver, whose TXT records become the status sent with found, while a removal is sent as lost.
 * The counters browsing_ and resolving_ let Settled see when the first round is over and send
 * listed. The callbacks run on Avahi's thread, so signals are queued to the object's own.
 */
#include "fleet/mdns_browser.h"

#include "fleet/mdns_records.h"

#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/strlst.h>

namespace quillon {

namespace {

// The receiver matches lost to found by this key, so both must build it from the same four values.
// One service can be heard on several interfaces and protocols, each with a key of its own: "pump"
// of type "_mbap._tcp" on interface 2 with protocol 0 gives "pump/_mbap._tcp/2/0".
QString ServiceKey(AvahiIfIndex interface, AvahiProtocol protocol, const char* name, const char* type)
{
    return QStringLiteral("%1/%2/%3/%4")
        .arg(QString::fromUtf8(name), QString::fromUtf8(type))
        .arg(interface)
        .arg(protocol);
}

QList<QByteArray> RecordsFrom(AvahiStringList* txt)
{
    QList<QByteArray> records;
    // Each string is copied by its length, since the list belongs to Avahi and does not outlast
    // the callback. A null list gives no records.
    for (AvahiStringList* entry = txt; entry; entry = avahi_string_list_get_next(entry))
        records.append(QByteArray(reinterpret_cast<const char*>(avahi_string_list_get_text(entry)),
                                  qsizetype(avahi_string_list_get_size(entry))));
    return records;
}

}  // namespace

MdnsBrowser::MdnsBrowser(QStringList types)
    : types_(std::move(types)), session_([this](AvahiClient* client, AvahiSession::State state, const QString& why) {
          Changed(client, state, why);
      })
{
}

MdnsBrowser::~MdnsBrowser() = default;

QString MdnsBrowser::Start()
{
    return session_.Start();
}

void MdnsBrowser::Changed(AvahiClient* client, AvahiSession::State state, const QString& why)
{
    using State = AvahiSession::State;
    switch (state) {
    case State::Running: Browse(client); return;
    case State::Waiting: QMetaObject::invokeMethod(this, &MdnsBrowser::waiting, Qt::QueuedConnection); return;
    case State::NameConflict: return;
    case State::Failed:
        // The browsers went with the client; what they found is gone from
        // view until the daemon is back.
        browsers_.clear();
        QMetaObject::invokeMethod(
            this, [this, why] { emit failed(why); }, Qt::QueuedConnection);
        return;
    case State::NoBus:
        QMetaObject::invokeMethod(
            this, [this, why] { emit unreachable(why); }, Qt::QueuedConnection);
        return;
    }
}

void MdnsBrowser::Browse(AvahiClient* client)
{
    browsing_ = 0;
    for (const QString& type : types_) {
        AvahiServiceBrowser* browser =
            avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type.toUtf8().constData(), nullptr,
                                      AvahiLookupFlags(0), &MdnsBrowser::OnBrowse, this);
        if (browser) {
            browsers_.push_back(browser);
            // Only browsers that were made are counted, as no other will report "all for now".
            ++browsing_;
        }
    }
    // With browsers open this returns at once. It matters when none could be made: no callback
    // would come to send listed.
    Settled();
}

void MdnsBrowser::OnBrowse(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol,
                           AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                           AvahiLookupResultFlags, void* context)
{
    auto* self = static_cast<MdnsBrowser*>(context);
    AvahiClient* client = avahi_service_browser_get_client(browser);
    switch (event) {
    case AVAHI_BROWSER_NEW:
        // A browse event carries no TXT, so a resolver fetches it. The count rises only if one was
        // made, because OnResolve is what takes it down again.
        if (avahi_service_resolver_new(client, interface, protocol, name, type, domain, AVAHI_PROTO_UNSPEC,
                                       AvahiLookupFlags(0), &MdnsBrowser::OnResolve, self))
            ++self->resolving_;
        return;
    case AVAHI_BROWSER_REMOVE: {
        // Sent for any service that goes, including one that never led to found because it did not
        // resolve or was not a Quillon's: receivers must expect unknown keys.
        const QString service = ServiceKey(interface, protocol, name, type);
        QMetaObject::invokeMethod(
            self, [self, service] { emit self->lost(service); }, Qt::QueuedConnection);
        return;
    }
    case AVAHI_BROWSER_ALL_FOR_NOW:
        // Services known by now were reported before this event, so their resolvers are already
        // counted and listed waits for them.
        --self->browsing_;
        self->Settled();
        return;
    case AVAHI_BROWSER_FAILURE: {
        const QString why = QString::fromUtf8(avahi_strerror(avahi_client_errno(client)));
        QMetaObject::invokeMethod(
            self, [self, why] { emit self->failed(why); }, Qt::QueuedConnection);
        return;
    }
    case AVAHI_BROWSER_CACHE_EXHAUSTED: return;
    }
}

void MdnsBrowser::OnResolve(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol protocol,
                            AvahiResolverEvent event, const char* name, const char* type, const char*, const char*,
                            const AvahiAddress*, uint16_t, AvahiStringList* txt, AvahiLookupResultFlags, void* context)
{
    auto* self = static_cast<MdnsBrowser*>(context);
    if (event == AVAHI_RESOLVER_FOUND) {
        const QJsonObject status = StatusFromRecords(RecordsFrom(txt));
        // An empty status marks a service of the same type from some other program; it is passed
        // over.
        if (!status.isEmpty())
            self->Resolved(ServiceKey(interface, protocol, name, type), status);
    }
    // One answer is enough, and a failure ends here as well. Freeing the resolver stops further
    // callbacks, so the count falls once for each.
    avahi_service_resolver_free(resolver);
    --self->resolving_;
    // Comes after Resolved, so that the last found is queued ahead of listed.
    self->Settled();
}

void MdnsBrowser::Resolved(const QString& service, const QJsonObject& status)
{
    QMetaObject::invokeMethod(
        this, [this, service, status] { emit found(service, status); }, Qt::QueuedConnection);
}

void MdnsBrowser::Settled()
{
    // With two types and one service, browsing_ falls from 2 to 0 while resolving_ may still be 1;
    // the resolver's answer then brings both to 0. listed_ is not cleared again, so the signal
    // goes out once in the object's life.
    if (listed_ || browsing_ > 0 || resolving_ > 0)
        return;
    listed_ = true;
    QMetaObject::invokeMethod(this, &MdnsBrowser::listed, Qt::QueuedConnection);
}

}  // namespace quillon

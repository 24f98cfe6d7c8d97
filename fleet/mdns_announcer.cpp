/*
 * Publishes a list of services under one name through an Avahi client, and publishes them again
 * after a name clash or a lost daemon. The session reports its state to Changed; on Running that
 * calls Announce, which fills one entry group and commits it, and the outcome comes back to
 * OnGroupState. A collision there moves name_ on and calls Announce again. These run on Avahi's
 * thread, so text for the user leaves through Tell, which queues it to the object's own thread.
 */
#include "fleet/mdns_announcer.h"

#include <QStringList>

#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>

namespace quillon {

namespace {

// The caller owns the list and must release it with avahi_string_list_free. No entries give null,
// which is Avahi's empty list.
AvahiStringList* RecordsOf(const QList<QByteArray>& txt)
{
    AvahiStringList* list = nullptr;
    // Prepending reverses: go from the end, so that they stand in order.
    for (auto entry = txt.crbegin(); entry != txt.crend(); ++entry)
        list = avahi_string_list_add_arbitrary(list, reinterpret_cast<const uint8_t*>(entry->constData()),
                                               std::size_t(entry->size()));
    return list;
}

}  // namespace

MdnsAnnouncer::MdnsAnnouncer(QString name, QList<AnnouncedService> services, std::function<void(const QString&)> told)
    : services_(std::move(services)), told_(std::move(told)), name_(std::move(name)),
      session_(
          [this](AvahiClient* client, AvahiSession::State state, const QString& why) { Changed(client, state, why); })
{
}

MdnsAnnouncer::~MdnsAnnouncer() = default;

QString MdnsAnnouncer::Start()
{
    return session_.Start();
}

void MdnsAnnouncer::Tell(const QString& text)
{
    // The text is captured by value because the lambda runs later, from the event loop of this
    // object's thread. With this as the context, a call still queued when the object is destroyed
    // is dropped.
    QMetaObject::invokeMethod(
        this, [this, text] { told_(QStringLiteral("mdns: ") + text); }, Qt::QueuedConnection);
}

void MdnsAnnouncer::Changed(AvahiClient* client, AvahiSession::State state, const QString& why)
{
    using State = AvahiSession::State;
    switch (state) {
    case State::Running:
        // Arms the waiting message again, so that it is told once for each spell without a daemon.
        toldWaiting_ = false;
        Announce(client);
        return;
    case State::Waiting:
        if (!toldWaiting_)
            Tell(QStringLiteral("no Avahi daemon is running: the bridge is not announced until one starts "
                                "(apt install avahi-daemon); it serves as before"));
        toldWaiting_ = true;
        return;
    case State::NameConflict:
        // The group is kept but emptied, so that the next Running finds it empty and Announce
        // fills it again.
        if (group_)
            avahi_entry_group_reset(group_);
        return;
    // group_ must be null before the next Running, or Announce would use a group of the old client
    // instead of making one.
    case State::Failed:
        // The group went with the client.
        group_ = nullptr;
        Tell(QStringLiteral("lost the Avahi daemon (%1); announcing again once it is back").arg(why));
        return;
    case State::NoBus:
        Tell(QStringLiteral("could not reach the system's bus for Avahi (%1): the bridge is not announced; it "
                            "serves as before")
                 .arg(why));
        return;
    }
}

void MdnsAnnouncer::Announce(AvahiClient* client)
{
    if (!group_) {
        // The lambda captures nothing, so it converts to the plain function pointer Avahi takes;
        // this travels as the user data.
        group_ = avahi_entry_group_new(
            client,
            [](AvahiEntryGroup* group, AvahiEntryGroupState state, void* self) {
                static_cast<MdnsAnnouncer*>(self)->OnGroupState(group, int(state));
            },
            this);
        if (!group_) {
            Tell(QStringLiteral("could not announce: %1").arg(avahi_strerror(avahi_client_errno(client))));
            return;
        }
    }
    // If Running is reported while the group still holds its services, they stay as they are
    // instead of being added twice.
    if (!avahi_entry_group_is_empty(group_))
        return;
    const QByteArray name = name_.toUtf8();
    for (const AnnouncedService& service : services_) {
        AvahiStringList* txt = RecordsOf(service.txt);
        // Unspecified interface and protocol mean all of them; the two nulls stand for the default
        // domain and this machine's own host name.
        const int result = avahi_entry_group_add_service_strlst(
            group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), name.constData(),
            service.type.constData(), nullptr, nullptr, service.port, txt);
        // Freed before the result is looked at, so that the early returns below do not leak it.
        avahi_string_list_free(txt);
        if (result == AVAHI_ERR_COLLISION) {
            // Taken by a service of this very machine: the group's state
            // never tells that one, so the next name is taken here.
            OnGroupState(group_, AVAHI_ENTRY_GROUP_COLLISION);
            // The nested call has already reset the group and gone through the services under the
            // new name. Going on with this loop would add the rest under the old one, still held
            // in name.
            return;
        }
        if (result < 0) {
            Tell(QStringLiteral("could not announce %1 on port %2: %3")
                     .arg(QString::fromUtf8(service.type))
                     .arg(service.port)
                     .arg(avahi_strerror(result)));
            // Drops the services added before this one, so that no partial set is committed and a
            // later Running can start from an empty group.
            avahi_entry_group_reset(group_);
            return;
        }
    }
    // Nothing is published until the commit. Success here means only that the request was
    // accepted; the ESTABLISHED state tells when the services are up.
    if (const int result = avahi_entry_group_commit(group_); result < 0)
        Tell(QStringLiteral("could not announce: %1").arg(avahi_strerror(result)));
}

void MdnsAnnouncer::OnGroupState(AvahiEntryGroup* group, int state)
{
    switch (AvahiEntryGroupState(state)) {
    case AVAHI_ENTRY_GROUP_ESTABLISHED: {
        QStringList what;
        for (const AnnouncedService& service : services_)
            what.append(QStringLiteral("%1 %2").arg(QString::fromUtf8(service.type)).arg(service.port));
        Tell(QStringLiteral("announced as \"%1\": %2").arg(name_, what.join(QStringLiteral(", "))));
        return;
    }
    case AVAHI_ENTRY_GROUP_COLLISION: {
        // Another on the network has the name: the daemon's next one.
        char* next = avahi_alternative_service_name(name_.toUtf8().constData());
        // Avahi counts up: "pump" becomes "pump #2", and after another clash "pump #3". The result
        // is kept in name_, so later announcements start from it, and Avahi's own copy is freed
        // once converted.
        const QString taken = name_;
        name_ = QString::fromUtf8(next);
        avahi_free(next);
        Tell(QStringLiteral("the name \"%1\" is taken on the network; announcing as \"%2\" (--mdns-name sets "
                            "another)")
                 .arg(taken, name_));
        // The reset must come first: Announce returns at once on a group that is not empty.
        avahi_entry_group_reset(group);
        Announce(avahi_entry_group_get_client(group));
        return;
    }
    case AVAHI_ENTRY_GROUP_FAILURE:
        Tell(QStringLiteral("could not announce: %1")
                 .arg(avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(group)))));
        return;
    case AVAHI_ENTRY_GROUP_UNCOMMITED:
    case AVAHI_ENTRY_GROUP_REGISTERING: return;
    }
}

}  // namespace quillon

#pragma once

#include "fleet/avahi_session.h"
#include "fleet/mdns_records.h"

#include <QObject>

#include <functional>

struct AvahiEntryGroup;

namespace quillon {

// Announces an instance's listeners on the local network through the
// system's Avahi daemon, for as long as it lives. What is worth a line
// (announced, a name taken by another, no daemon) reaches `told` on the
// thread that made it.
class MdnsAnnouncer : public QObject {
public:
    MdnsAnnouncer(QString name, QList<AnnouncedService> services, std::function<void(const QString&)> told);
    ~MdnsAnnouncer() override;

    // Empty when the announcer runs (a daemon not there yet is waited
    // for); why not otherwise.
    QString Start();

private:
    // On Avahi's thread.
    void Changed(AvahiClient* client, AvahiSession::State state, const QString& why);
    void Announce(AvahiClient* client);
    void OnGroupState(AvahiEntryGroup* group, int state);
    void Tell(const QString& text);

    const QList<AnnouncedService> services_;
    const std::function<void(const QString&)> told_;
    // Touched on Avahi's thread only, once started.
    QString name_;
    AvahiEntryGroup* group_ = nullptr;
    bool toldWaiting_ = false;
    // Last: ended first, so that nothing runs on Avahi's thread while the
    // rest goes.
    AvahiSession session_;
};

}  // namespace quillon

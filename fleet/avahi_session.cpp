#include "fleet/avahi_session.h"

#include <avahi-client/client.h>
#include <avahi-common/error.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>

namespace quillon {

AvahiSession::AvahiSession(Changed changed) : changed_(std::move(changed))
{
}

AvahiSession::~AvahiSession()
{
    if (poll_)
        avahi_threaded_poll_stop(poll_);
    if (client_)
        avahi_client_free(client_);
    if (poll_)
        avahi_threaded_poll_free(poll_);
}

QString AvahiSession::Start()
{
    poll_ = avahi_threaded_poll_new();
    if (!poll_ || avahi_threaded_poll_start(poll_) < 0)
        return QStringLiteral("could not start Avahi's thread");
    // Even the first link is made on Avahi's thread: reaching the bus waits
    // for it, and a bus slow to answer must not hold up the start.
    avahi_threaded_poll_lock(poll_);
    Soon([](AvahiSession& session) { session.Connect(); });
    avahi_threaded_poll_unlock(poll_);
    return {};
}

void AvahiSession::Soon(void (*step)(AvahiSession&))
{
    const AvahiPoll* api = avahi_threaded_poll_get(poll_);
    timeval now {};
    avahi_elapse_time(&now, 0, 0);
    step_ = step;
    api->timeout_new(
        api, &now,
        [](AvahiTimeout* once, void* context) {
            auto* session = static_cast<AvahiSession*>(context);
            avahi_threaded_poll_get(session->poll_)->timeout_free(once);
            session->step_(*session);
        },
        this);
}

void AvahiSession::Connect()
{
    int error = 0;
    // With NO_FAIL a daemon not running yet is waited for; only a system
    // bus that cannot be reached fails here.
    client_ = avahi_client_new(
        avahi_threaded_poll_get(poll_), AVAHI_CLIENT_NO_FAIL,
        [](AvahiClient* client, AvahiClientState state, void* self) { OnClientState(client, int(state), self); }, this,
        &error);
    if (!client_)
        changed_(nullptr, State::NoBus, QString::fromUtf8(avahi_strerror(error)));
}

void AvahiSession::OnClientState(AvahiClient* client, int state, void* context)
{
    auto* self = static_cast<AvahiSession*>(context);
    switch (AvahiClientState(state)) {
    case AVAHI_CLIENT_S_RUNNING: self->changed_(client, State::Running, {}); return;
    case AVAHI_CLIENT_CONNECTING: self->changed_(client, State::Waiting, {}); return;
    case AVAHI_CLIENT_S_COLLISION:
    case AVAHI_CLIENT_S_REGISTERING:
        // The host's own name is being settled; what was announced under
        // it is announced again once it is.
        self->changed_(client, State::NameConflict, {});
        return;
    case AVAHI_CLIENT_FAILURE: {
        const int error = avahi_client_errno(client);
        self->changed_(client, State::Failed, QString::fromUtf8(avahi_strerror(error)));
        if (error == AVAHI_ERR_DISCONNECTED) {
            // The daemon went (a restart): wait for it again, with a new
            // client made outside the old one's own call.
            self->Soon([](AvahiSession& session) {
                avahi_client_free(session.client_);
                session.client_ = nullptr;
                session.Connect();
            });
        }
        return;
    }
    }
}

}  // namespace quillon

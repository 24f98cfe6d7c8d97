#pragma once

#include <QString>

#include <functional>

struct AvahiClient;
struct AvahiThreadedPoll;

namespace quillon {

// A link to the system's Avahi daemon (over D-Bus), run on a thread of
// Avahi's own: every call to the daemon waits for its answer, and none may
// hold up the bridge. Each change of the link's state reaches `changed`
// on that thread, with the client to act through; a daemon that is not
// there yet, or goes, is waited for and linked to again.
class AvahiSession {
public:
    // NoBus: the system's bus could not be reached, and is not tried again.
    enum class State { Running, Waiting, NameConflict, Failed, NoBus };
    using Changed = std::function<void(AvahiClient* client, State state, const QString& why)>;

    explicit AvahiSession(Changed changed);
    // Ends the thread, then the link: what it announced is withdrawn.
    ~AvahiSession();
    AvahiSession(const AvahiSession&) = delete;
    AvahiSession& operator=(const AvahiSession&) = delete;

    // Empty once the thread runs; why not otherwise. The link is made on
    // that thread, and told through `changed`.
    QString Start();

private:
    static void OnClientState(AvahiClient* client, int state, void* self);
    void Connect();
    // `step` on Avahi's thread, once the call that asks for it is done.
    void Soon(void (*step)(AvahiSession&));

    Changed changed_;
    AvahiThreadedPoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;
    void (*step_)(AvahiSession&) = nullptr;
};

}  // namespace quillon

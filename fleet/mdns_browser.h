#pragma once

#include "fleet/avahi_session.h"

#include <QJsonObject>
#include <QObject>
#include <QStringList>

#include <avahi-client/lookup.h>

#include <vector>

namespace quillon {

// Finds the Quillon instances announced on the local network through the
// system's Avahi daemon: each service that appears, with what its records
// tell (in a status's form), and each that goes. Its signals come on the
// thread that made it.
class MdnsBrowser : public QObject {
    Q_OBJECT

public:
    explicit MdnsBrowser(QStringList types);
    ~MdnsBrowser() override;

    // Empty when browsing; why not otherwise.
    QString Start();

signals:
    // `service` names one announcement (name, type, interface, family);
    // an instance is announced by several.
    void found(const QString& service, const QJsonObject& status);
    void lost(const QString& service);
    // Every service the network answered with at first has been found.
    void listed();
    void waiting();
    void failed(const QString& why);
    // The system's bus could not be reached.
    void unreachable(const QString& why);

private:
    // On Avahi's thread.
    void Changed(AvahiClient* client, AvahiSession::State state, const QString& why);
    void Browse(AvahiClient* client);
    static void OnBrowse(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol,
                         AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                         AvahiLookupResultFlags flags, void* context);
    static void OnResolve(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol protocol,
                          AvahiResolverEvent event, const char* name, const char* type, const char* domain,
                          const char* host, const AvahiAddress* address, uint16_t port, AvahiStringList* txt,
                          AvahiLookupResultFlags flags, void* context);
    void Resolved(const QString& service, const QJsonObject& status);
    void Settled();

    const QStringList types_;
    // Touched on Avahi's thread only, once started.
    std::vector<AvahiServiceBrowser*> browsers_;
    int browsing_ = 0;  // browsers that have not yet said "all for now"
    int resolving_ = 0;
    bool listed_ = false;
    AvahiSession session_;
};

}  // namespace quillon

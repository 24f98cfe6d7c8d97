/*
 * Listens through a QLocalServer and hands its clients to OnClient: Listen sets up the server and
 * its signal, and Accept then takes clients as they arrive.
 */
#include "platform/local_listener.h"

#include <QLocalServer>

namespace quillon {

struct LocalListener::Os {
    QLocalServer server;
};

LocalListener::LocalListener(QObject* parent) : QObject(parent)
{
}

LocalListener::~LocalListener() = default;

QString LocalListener::Listen(const QString& path)
{
    os_ = std::make_unique<Os>();
    // Set before listen, since the access rights are applied as the socket is made.
    os_->server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!os_->server.listen(path)) {
        // Copied out before reset destroys the server that holds it.
        const QString error = os_->server.errorString();
        os_.reset();
        return error;
    }
    path_ = path;
    connect(&os_->server, &QLocalServer::newConnection, this, &LocalListener::Accept);
    return {};
}

void LocalListener::Accept()
{
    while (QLocalSocket* client = os_->server.nextPendingConnection()) {
        if (OnClient)
            OnClient(client);
    }
}

}  // namespace quillon

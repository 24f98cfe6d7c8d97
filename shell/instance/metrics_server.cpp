/*
 * Serves the bridge's report as metrics over a small HTTP server of its own. One Take accepts
 * connections and bounds them, the other feeds event batches into the round trip times; Answer
 * gathers a request's head across reads, replies once and closes. Each socket carries its state in
 * the properties "head" and "answered", which Take also reads to choose whom to drop.
 */
#include "shell/instance/metrics_server.h"

#include <QTcpSocket>
#include <QTimer>

namespace quillon {

namespace {

// Content-Length gives the body's size even when the body is left out, as a HEAD answer may.
QByteArray Response(const char* status, const QByteArray& type, const QByteArray& body, bool withBody)
{
    return QByteArray("HTTP/1.1 ") + status + "\r\nContent-Type: " + type + "\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + (withBody ? body : QByteArray());
}

}  // namespace

MetricsServer::MetricsServer(BridgeThread& bridge, QString name, std::function<std::optional<qint64>()> mqttDropped,
                             QObject* parent)
    : QObject(parent), bridge_(bridge), name_(std::move(name)), mqttDropped_(std::move(mqttDropped))
{
    server_.setMaxPendingConnections(kMaxClients);
    connect(&server_, &QTcpServer::newConnection, this, qOverload<>(&MetricsServer::Take));
}

QString MetricsServer::Listen(const QHostAddress& address, int port)
{
    // "::" is every address of both families here as on the bridge's own
    // sockets: Qt's own name for that is Any.
    if (!server_.listen(address == QHostAddress::AnyIPv6 ? QHostAddress(QHostAddress::Any) : address, quint16(port)))
        return QStringLiteral("Unable to serve metrics on %1:%2: %3")
            .arg(address.toString())
            .arg(port)
            .arg(server_.errorString());
    // Observed only once the port is open, so round trips count from here on.
    bridge_.Observe(TrafficDetail::Every, this, qOverload<const TrafficBatch&>(&MetricsServer::Take));
    return {};
}

void MetricsServer::Take()
{
    while (QTcpSocket* client = server_.nextPendingConnection()) {
        // Those gone or answered stay at most a request's deadline.
        while (!unanswered_.empty() && (!unanswered_.front() || unanswered_.front()->property("answered").toBool()))
            unanswered_.pop_front();
        // At the bound, the connection silent longest makes room: peers that
        // connect and say nothing never lock a scraper out.
        while (clients_ >= kMaxClients && !unanswered_.empty()) {
            // A QPointer turns null when its socket is deleted, so entries of closed connections
            // do no harm in the queue.
            const QPointer<QTcpSocket> oldest = unanswered_.front();
            unanswered_.pop_front();
            // Deleted at once, not with deleteLater: `destroyed` must lower clients_ before the
            // loop tests it again.
            if (oldest && !oldest->property("answered").toBool())
                delete oldest.data();
        }
        // No unanswered connection is left to give up: answered ones still closing hold all the
        // places.
        if (clients_ >= kMaxClients) {
            client->abort();
            client->deleteLater();
            continue;
        }
        ++clients_;
        unanswered_.emplace_back(client);
        // Counted down when the socket is destroyed, not when it disconnects, so a place is free
        // only once its socket is gone.
        connect(client, &QObject::destroyed, this, [this] { --clients_; });
        connect(client, &QTcpSocket::readyRead, this, [this, client] { Answer(client); });
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        // A child of the socket, so it goes with it. An answer does not stop it: a client slow to
        // read its response is cut off as well.
        auto* deadline = new QTimer(client);
        deadline->setSingleShot(true);
        connect(deadline, &QTimer::timeout, client, [client] {
            client->abort();
            client->deleteLater();
        });
        deadline->start(kRequestDeadlineMs);
    }
}

// One request per connection, answered once its head has come.
void MetricsServer::Answer(QTcpSocket* client)
{
    // Whatever follows the first request is read and thrown away, so it cannot pile up in the
    // socket.
    if (client->property("answered").toBool()) {
        client->readAll();
        return;
    }
    // Joined with the earlier pieces first, since the blank line that ends the head may be split
    // between two reads.
    QByteArray head = client->property("head").toByteArray() + client->readAll();
    const qsizetype end = head.indexOf("\r\n\r\n");
    if (end < 0 && head.indexOf("\n\n") < 0) {
        // The size bound applies only while the head is unfinished.
        if (head.size() > kMaxRequestBytes) {
            client->abort();
            client->deleteLater();
            return;
        }
        client->setProperty("head", head);
        return;
    }
    client->setProperty("answered", true);
    // "GET /metrics?x=1 HTTP/1.1" gives the method GET and the path /metrics. A missing word comes
    // out empty and ends in a 405 or 404.
    const QList<QByteArray> request = head.left(head.indexOf('\n')).trimmed().split(' ');
    const QByteArray method = request.value(0);
    const QByteArray path = request.value(1).split('?').front();
    QByteArray response;
    if (method != "GET" && method != "HEAD") {
        response = Response("405 Method Not Allowed", "text/plain; charset=utf-8", "Only GET is served here.\n", true);
    } else if (path != "/metrics") {
        response =
            Response("404 Not Found", "text/plain; charset=utf-8", "Only /metrics is served here.\n", method == "GET");
    } else {
        const MetricsExtras extras {
            .name = name_, .roundTrips = &roundTrips_, .mqttDropped = mqttDropped_ ? mqttDropped_() : std::nullopt};
        response = Response("200 OK", "text/plain; version=0.0.4; charset=utf-8", MetricsText(bridge_.Report(), extras),
                            method == "GET");
    }
    client->write(response);
    // Waits for the response to be written; `disconnected` then deletes the socket.
    client->disconnectFromHost();
}

}  // namespace quillon

/*
 * Serves one metrics page by asking the bridge for its report at each request and adding the round
 * trips collected from event batches since Listen succeeded.
 */
#include "shell/instance/metrics_server.h"

#include <QTcpSocket>

namespace quillon {

MetricsServer::MetricsServer(BridgeThread& bridge, QString name, std::function<std::optional<qint64>()> mqttDropped,
                             QObject* parent)
    : QObject(parent), bridge_(bridge), name_(std::move(name)), mqttDropped_(std::move(mqttDropped)), server_(*this)
{
}

QString MetricsServer::Listen(const QHostAddress& address, int port)
{
    if (const QString problem = server_.Listen(address, port, std::nullopt); !problem.isEmpty())
        return QStringLiteral("Unable to serve metrics on %1:%2: %3").arg(address.toString()).arg(port).arg(problem);
    // Observing starts only once the port is bound, so a server that could not listen gathers no
    // round trips.
    bridge_.Observe(TrafficDetail::Every, this, qOverload<const TrafficBatch&>(&MetricsServer::Take));
    return {};
}

HttpResponse MetricsServer::Answer(const HttpRequest& request, const HttpPeer&)
{
    if (request.method != "GET" && request.method != "HEAD")
        return HttpResponse::Text(405, QStringLiteral("Only GET is served here."));
    if (request.path != "/metrics")
        return HttpResponse::Text(404, QStringLiteral("Only /metrics is served here."));
    // An unset callback leaves the dropped count empty, which is not the same as a count of 0.
    const MetricsExtras extras {
        .name = name_, .roundTrips = &roundTrips_, .mqttDropped = mqttDropped_ ? mqttDropped_() : std::nullopt};
    return {.type = "text/plain; version=0.0.4; charset=utf-8", .body = MetricsText(bridge_.Report(), extras)};
}

std::optional<HttpResponse> MetricsServer::RefusesWebSocket(const HttpRequest&, const HttpPeer&)
{
    return HttpResponse::Text(404, QStringLiteral("Only /metrics is served here."));
}

void MetricsServer::TakeWebSocket(QTcpSocket* socket)
{
    // RefusesWebSocket turns every upgrade down, so a socket handed over here is simply let go.
    socket->deleteLater();
}

}  // namespace quillon

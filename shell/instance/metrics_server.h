#pragma once

#include "bridge/bridge_thread.h"
#include "shell/web/http_server.h"
#include "traffic/metrics_text.h"
#include "traffic/round_trip_times.h"

#include <QHostAddress>
#include <QObject>

#include <functional>
#include <optional>

namespace quillon {

// /metrics over HTTP for Prometheus, and nothing else, on a listener of its
// own through the console's HTTP server: each scrape is answered from the
// bridge's report of the moment and the round trips gathered from its
// events, on the front end's thread. The bridge never waits for a scraper.
class MetricsServer : public QObject, private HttpRequests {
    Q_OBJECT

public:
    // `mqttDropped` tells the MQTT link's dropped messages; null without one.
    MetricsServer(BridgeThread& bridge, QString name, std::function<std::optional<qint64>()> mqttDropped,
                  QObject* parent = nullptr);

    // Empty, or why it cannot listen there, in one line.
    QString Listen(const QHostAddress& address, int port);
    quint16 Port() const { return server_.Port(); }

private:
    HttpResponse Answer(const HttpRequest& request, const HttpPeer& peer) override;
    std::optional<HttpResponse> RefusesWebSocket(const HttpRequest& request, const HttpPeer& peer) override;
    void TakeWebSocket(QTcpSocket* socket) override;
    void Take(const TrafficBatch& batch) { roundTrips_.Take(batch); }

    BridgeThread& bridge_;
    QString name_;
    std::function<std::optional<qint64>()> mqttDropped_;
    HttpServer server_;
    RoundTripTimes roundTrips_;
};

}  // namespace quillon

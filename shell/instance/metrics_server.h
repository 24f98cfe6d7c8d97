#pragma once

#include "bridge/bridge_thread.h"
#include "traffic/metrics_text.h"
#include "traffic/round_trip_times.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <deque>
#include <functional>
#include <optional>

namespace quillon {

// /metrics over HTTP for Prometheus, and nothing else: each scrape is
// answered from the bridge's report of the moment and the round trips
// gathered from its events, on the front end's thread. A scraper that
// dawdles is cut off; the bridge never waits for one.
class MetricsServer : public QObject {
    Q_OBJECT

public:
    static constexpr int kMaxClients = 16;
    static constexpr int kRequestDeadlineMs = 5000;
    static constexpr qsizetype kMaxRequestBytes = 8192;

    // `mqttDropped` tells the MQTT link's dropped messages; null without one.
    MetricsServer(BridgeThread& bridge, QString name, std::function<std::optional<qint64>()> mqttDropped,
                  QObject* parent = nullptr);

    // Empty, or why it cannot listen there, in one line.
    QString Listen(const QHostAddress& address, int port);
    quint16 Port() const { return server_.serverPort(); }

private:
    void Take();
    void Answer(QTcpSocket* client);
    void Take(const TrafficBatch& batch) { roundTrips_.Take(batch); }

    BridgeThread& bridge_;
    QString name_;
    std::function<std::optional<qint64>()> mqttDropped_;
    QTcpServer server_;
    RoundTripTimes roundTrips_;
    int clients_ = 0;
    // The connections in the order they came, the oldest first; those
    // answered or gone are passed over.
    std::deque<QPointer<QTcpSocket>> unanswered_;
};

}  // namespace quillon

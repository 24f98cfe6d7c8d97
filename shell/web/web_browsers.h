#pragma once

#include "bridge/bridge_thread.h"
#include "platform/line_settings.h"
#include "shell/web/web_sessions.h"
#include "traffic/traffic_text.h"

#include <QJsonArray>
#include <QObject>
#include <QTimer>
#include <QWebSocket>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace quillon {

// The browsers watching live, each over a WebSocket: the bridge's events
// in batches as they come, and its status twice a second. The bridge never
// waits for one: what a browser has not taken waits here, up to a bound,
// past which the oldest events are dropped and their count goes to the
// page.
class WebBrowsers : public QObject {
    Q_OBJECT

public:
    static constexpr int kMaxBrowsers = 32;
    static constexpr qsizetype kMaxWaitingEvents = 5000;
    // Sent to a browser while it has less than this still to take.
    static constexpr qint64 kMaxUnsentBytes = 256 * 1024;
    static constexpr int kStatusEveryMs = 500;

    // `status` makes the status message each browser gets.
    WebBrowsers(BridgeThread& bridge, LineSettings line, std::function<QJsonObject()> status,
                QObject* parent = nullptr);
    ~WebBrowsers() override;

    int Count() const { return int(browsers_.size()); }
    // Serves `socket` from now on, as `session`'s.
    void Take(QWebSocket* socket, const WebSession& session);

private:
    struct Browser;
    void TakeBatch(const TrafficBatch& batch);
    void Flush(Browser& browser);
    void SendStatus();
    void Gone(QWebSocket* socket);

    BridgeThread& bridge_;
    LineSettings line_;
    TrafficLines lines_;
    std::function<QJsonObject()> status_;
    std::vector<std::unique_ptr<Browser>> browsers_;
    // Observes the bridge while there is a browser, and only then.
    std::unique_ptr<QObject> watching_;
    QTimer statusTimer_;
};

}  // namespace quillon

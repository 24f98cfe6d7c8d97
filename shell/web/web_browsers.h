#pragma once

#include "bridge/traffic_batch.h"
#include "platform/line_settings.h"
#include "shell/web/web_sessions.h"
#include "traffic/traffic_text.h"

#include <QByteArray>
#include <QJsonObject>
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
//
// A batch goes as one binary message: a line of JSON ({"dropped": N}),
// then each event as the traffic log's line (time, what, controller,
// length, text, hex, between tabs), which is the traffic table's row and
// what the page saves; made once for every browser, and sent as made to
// each that keeps up.
class WebBrowsers : public QObject {
    Q_OBJECT

public:
    static constexpr int kMaxBrowsers = 32;
    static constexpr qsizetype kMaxWaitingEvents = 5000;
    // Sent to a browser while it has less than this still to take.
    static constexpr qint64 kMaxUnsentBytes = 256 * 1024;
    static constexpr int kStatusEveryMs = 500;

    // `status` makes the status message each browser gets.
    WebBrowsers(LineSettings line, std::function<QJsonObject()> status, QObject* parent = nullptr);
    ~WebBrowsers() override;

    int Count() const { return int(browsers_.size()); }
    // Serves `socket` from now on, as `session`'s.
    void Take(QWebSocket* socket, const WebSession& session);
    // The bridge's events, for every browser.
    void TakeBatch(const TrafficBatch& batch);
    // Closes the browsers of every signed-in session `valid` no longer
    // takes: signed out, or expired.
    void KeepOnly(const std::function<bool(const QByteArray& token)>& valid);

private:
    struct Browser;
    void Flush(Browser& browser);
    void SendStatus();
    void Gone(QWebSocket* socket);

    TrafficLines lines_;
    std::function<QJsonObject()> status_;
    std::vector<std::unique_ptr<Browser>> browsers_;
    QTimer statusTimer_;
    // A batch's lines, kept for their capacity.
    QByteArray batchLines_;
};

}  // namespace quillon

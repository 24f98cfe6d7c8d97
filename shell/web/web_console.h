#pragma once

#include "bridge/bridge_thread.h"
#include "forwarding/forwarding_rules.h"
#include "shell/web/http_server.h"
#include "shell/web/web_browsers.h"
#include "shell/web/web_fleet.h"
#include "shell/web/web_sessions.h"
#include "shell/start/web_users.h"
#include "traffic/round_trip_times.h"
#include "traffic/status_report.h"

#include <QObject>

#include <memory>
#include <optional>

namespace quillon {

// What the console serves, and to whom.
struct WebConsoleConfig {
    QHostAddress address {};
    int port = 0;
    // HTTPS with these; a client CA among them makes each browser show a
    // certificate, whose name is the user.
    std::optional<QSslConfiguration> tls {};
    bool clientCertificates = false;
    // Who may sign in; none: on loopback, anyone there is an operator.
    std::optional<WebUsers> users {};
    LineSettings line {};
    // How the bridge cuts a command: the console tells when nothing of one
    // would reach the line, rather than that it was sent.
    ForwardingRules rules {};
    std::shared_ptr<const ListeningOn> listening {};
    // The broker whose instances the fleet tab lists, under this prefix;
    // none without --mqtt.
    std::optional<MqttSettings> fleet {};
    QByteArray fleetPrefix {};
    // Where Debian installs Chart.js, served as /chart.js.
    QString chartJs = QStringLiteral("/usr/share/javascript/chart.js/chart.min.js");
};

// The console in a browser (--web): the overview, the round trips' plot,
// the traffic as it passes and, for operators, a command line into the
// bridge, served by the bridge's program on the front end's thread. Pages
// come from the program's resources and nothing from anywhere else.
class WebConsole : public QObject, public HttpRequests {
    Q_OBJECT

public:
    WebConsole(BridgeThread& bridge, WebConsoleConfig config, QObject* parent = nullptr);
    ~WebConsole() override;

    // Empty, or why it cannot serve, in one line.
    QString Listen();
    quint16 Port() const { return server_.Port(); }
    // The TLS files read again: for browsers that connect from now on.
    void UseTls(const QSslConfiguration& tls) { server_.UseTls(tls); }

    // Each request as the server hands it over; public for the fuzzer,
    // which has no sockets.
    HttpResponse Answer(const HttpRequest& request, const HttpPeer& peer) override;
    std::optional<HttpResponse> RefusesWebSocket(const HttpRequest& request, const HttpPeer& peer) override;
    void TakeWebSocket(QTcpSocket* socket) override;

private:
    static constexpr int kExpiryCheckMs = 60 * 1000;

    void WebSocketReady();
    // Closes the browsers of sessions signed out or expired.
    void LetExpiredGo();

    // Who sends the request: signed in, by certificate, or anyone on an
    // open console.
    std::optional<WebSession> Who(const QByteArray& cookie, const HttpPeer& peer);
    bool SameOrigin(const HttpRequest& request) const;
    bool SameOrigin(const QByteArray& origin, const QByteArray& host) const;
    HttpResponse Routed(const HttpRequest& request, const HttpPeer& peer);
    HttpResponse SignIn(const HttpRequest& request, const HttpPeer& peer);
    HttpResponse Console(const HttpRequest& request, const WebSession& session);
    HttpResponse Page(const QString& resource, const QByteArray& type) const;
    QJsonObject Status();

    BridgeThread& bridge_;
    WebConsoleConfig config_;
    HttpServer server_;
    WebSessions sessions_;
    RoundTripTimes roundTrips_;
    QByteArray chartJs_;  // empty: not installed
    std::unique_ptr<WebBrowsers> browsers_;
    std::unique_ptr<WebFleet> fleet_;
    // Browsers whose session expired are let go.
    QTimer expiry_;
};

}  // namespace quillon

/*
 * Answers the web console's HTTP requests and decides who may watch or command the bridge. Answer
 * routes a plain request, and looks up its sender with Who for everything past the public files
 * and the sign-in. A live connection is first put to RefusesWebSocket; once open it comes back
 * through WebSocketReady, which hands it to browsers_. After Listen succeeds, the bridge's batches
 * feed both the round trips' plot and the browsers. When a session ends, LetExpiredGo has to run
 * for its open browsers to be closed.
 */
#include "shell/web/web_console.h"

#include "forwarding/peer.h"
#include "platform/tls_stream.h"
#include "traffic/console_input.h"
#include "traffic/traffic_text.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

// The pages are in a static library's resources, which only a call by name
// keeps in the program.
static void LoadWebPages()
{
    // The macro declares a function of the global namespace, so this one must stay outside quillon
    // to link.
    Q_INIT_RESOURCE(web_pages);
}

namespace quillon {

namespace {

constexpr char kCookie[] = "quillon_session";

// Nothing may come from anywhere but the bridge, and no page may be framed.
const QList<QPair<QByteArray, QByteArray>> kPageHeaders {
    {"Content-Security-Policy",
     "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
     "form-action 'self'; frame-ancestors 'none'; base-uri 'none'"},
    {"X-Content-Type-Options", "nosniff"},
    // "no-referrer" would make a form's own Origin "null", and its POST look foreign.
    {"Referrer-Policy", "same-origin"},
    {"Cache-Control", "no-store"},
};

HttpResponse WithPageHeaders(HttpResponse response)
{
    response.headers += kPageHeaders;
    return response;
}

QByteArray Compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

}  // namespace

WebConsole::WebConsole(BridgeThread& bridge, WebConsoleConfig config, QObject* parent)
    : QObject(parent), bridge_(bridge), config_(std::move(config)), server_(*this),
      sessions_([] { return QDateTime::currentMSecsSinceEpoch(); })
{
    LoadWebPages();
    // The parameter was moved from above, so the line settings are read from config_. The callback
    // reads roundTrips_, which is declared before browsers_ and so outlives it.
    browsers_ = std::make_unique<WebBrowsers>(config_.line, [this] { return Status(); });
    connect(&server_, &HttpServer::webSocketReady, this, &WebConsole::WebSocketReady);
    connect(&expiry_, &QTimer::timeout, this, &WebConsole::LetExpiredGo);
    expiry_.start(kExpiryCheckMs);
}

WebConsole::~WebConsole() = default;

QString WebConsole::Listen()
{
    if (const QString problem = server_.Listen(config_.address, config_.port, config_.tls); !problem.isEmpty())
        return QStringLiteral("--web: cannot serve the console on %1:%2: %3")
            .arg(HostBeforePort(config_.address.toString()))
            .arg(config_.port)
            .arg(problem);
    // Read once here rather than from the disk at every page a browser loads.
    if (QFile chart(config_.chartJs); chart.open(QIODevice::ReadOnly))
        chartJs_ = chart.readAll();
    // The plot counts from the start, whoever looks; the browsers watching
    // take the same batches, the bridge making one copy for both.
    bridge_.Observe(TrafficDetail::Every, this, [this](const TrafficBatch& batch) {
        roundTrips_.Take(batch);
        browsers_->TakeBatch(batch);
    });
    // A fleet that cannot start does not fail the console: fleet_ stays null and /api/fleet
    // answers 404.
    if (config_.fleet) {
        auto fleet = std::make_unique<WebFleet>(*config_.fleet, config_.fleetPrefix);
        // The bridge itself told of a broker it cannot set out for.
        if (fleet->Start().isEmpty())
            fleet_ = std::move(fleet);
    }
    return {};
}

std::optional<WebSession> WebConsole::Who(const QByteArray& cookie, const HttpPeer& peer)
{
    // A named certificate decides alone, and a session cookie sent beside it is not looked at.
    // Without a name the request goes on to the checks below.
    if (config_.clientCertificates && !peer.certificateName.isEmpty()) {
        const std::optional<WebRole> listed = config_.users ? config_.users->RoleOf(peer.certificateName) : std::nullopt;
        // Without a users file every holder of a certificate the CA signed
        // operates; with one, a name it does not list only looks.
        const WebRole role = listed.value_or(config_.users ? WebRole::Viewer : WebRole::Operator);
        return WebSession {.user = peer.certificateName, .role = role, .signedIn = false};
    }
    if (!config_.users)
        return WebSession {.user = QStringLiteral("local"), .role = WebRole::Operator, .signedIn = false};
    return sessions_.Find(cookie);
}

bool WebConsole::SameOrigin(const QByteArray& origin, const QByteArray& host) const
{
    // Compared whole, port included: with a Host of box:8443 over TLS, the origin must be that
    // text after the https scheme. An empty host is refused first, or an origin of the bare scheme
    // would match it.
    return !host.isEmpty() && origin == (server_.OverTls() ? "https://" : "http://") + host;
}

bool WebConsole::SameOrigin(const HttpRequest& request) const
{
    return SameOrigin(request.Header("origin"), request.Header("host"));
}

HttpResponse WebConsole::Answer(const HttpRequest& request, const HttpPeer& peer)
{
    return WithPageHeaders(Routed(request, peer));
}

// The order of the routes matters: what needs no session comes before Who, and signing out comes
// before the session check, so that a browser whose session has already ended still gets its
// cookie cleared.
HttpResponse WebConsole::Routed(const HttpRequest& request, const HttpPeer& peer)
{
    const QByteArray& path = request.path;
    const bool get = request.method == "GET" || request.method == "HEAD";
    const bool post = request.method == "POST";
    // What every page loads, signed in or not: nothing in it is the bridge's.
    static const struct {
        QByteArrayView path;
        const char* resource;
        QByteArrayView type;
    } kAssets[] = {{"/console.css", ":/web/console.css", "text/css; charset=utf-8"},
                   {"/console.js", ":/web/console.js", "text/javascript; charset=utf-8"},
                   {"/login.js", ":/web/login.js", "text/javascript; charset=utf-8"},
                   {"/icon.svg", ":/web/icon.svg", "image/svg+xml"}};
    for (const auto& asset : kAssets)
        if (get && path == asset.path)
            return Page(QString::fromLatin1(asset.resource), asset.type.toByteArray());
    if (get && path == "/chart.js") {
        if (chartJs_.isEmpty())
            return HttpResponse::Text(404, QStringLiteral("Chart.js is not installed at %1: install the package "
                                                          "libjs-chart.js for the round trips' plot.")
                                               .arg(config_.chartJs));
        return {.type = "text/javascript; charset=utf-8", .body = chartJs_};
    }
    if (path == "/login") {
        if (post)
            return SignIn(request, peer);
        if (get)
            return Page(QStringLiteral(":/web/login.html"), "text/html; charset=utf-8");
    }
    const std::optional<WebSession> session = Who(request.Cookie(kCookie), peer);
    if (path == "/logout" && post) {
        if (!SameOrigin(request))
            return HttpResponse::Text(403, QStringLiteral("A form from another site may not sign you out."));
        // The session must be gone before LetExpiredGo asks for it; its live browsers are then
        // closed at once instead of at the next minute's check.
        sessions_.Close(request.Cookie(kCookie));
        LetExpiredGo();
        HttpResponse response = HttpResponse::SeeOther("/login");
        // Max-Age=0 makes the browser delete the cookie, which works only while the Path is the
        // one SignIn set.
        response.headers.append({"Set-Cookie", QByteArray(kCookie) + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict"});
        return response;
    }
    if (!session) {
        // Only the front page leads to the sign-in form; other requests get a 401, which a script
        // can tell from an answer.
        if (get && path == "/")
            return HttpResponse::SeeOther("/login");
        return HttpResponse::Text(401, QStringLiteral("Sign in first, at /login."));
    }
    if (get && path == "/") {
        // Told in a page of its own, since RefusesWebSocket would turn the live connection away at
        // the same count.
        if (browsers_->Count() >= WebBrowsers::kMaxBrowsers)
            return Page(QStringLiteral(":/web/full.html"), "text/html; charset=utf-8");
        return Page(QStringLiteral(":/web/index.html"), "text/html; charset=utf-8");
    }
    if (get && path == "/api/status") {
        // User and role are added here because Status also goes to the live browsers and knows no
        // session.
        QJsonObject status = Status();
        status.insert("user", session->user);
        status.insert("role", RoleName(session->role));
        return HttpResponse::Json(Compact(status));
    }
    if (get && path == "/api/fleet") {
        if (!fleet_)
            return HttpResponse::Text(404, QStringLiteral("This instance joined no broker (--mqtt): it has no fleet."));
        return HttpResponse::Json(Compact(fleet_->Json()));
    }
    // The path is matched before the method, so that a GET gets a 405 and not the 404 below.
    if (path == "/api/console") {
        if (!post)
            return HttpResponse::Text(405, QStringLiteral("Commands are sent with POST."));
        if (!SameOrigin(request))
            return HttpResponse::Text(403, QStringLiteral("A page from another site may not send commands."));
        return Console(request, *session);
    }
    return HttpResponse::Text(404, QStringLiteral("There is no page %1 here.").arg(QString::fromUtf8(path)));
}

HttpResponse WebConsole::SignIn(const HttpRequest& request, const HttpPeer& peer)
{
    if (!SameOrigin(request))
        return HttpResponse::Text(403, QStringLiteral("A form from another site may not sign you in."));
    // Without a users file there is no password to check, and Who asks for no cookie either.
    if (!config_.users)
        return HttpResponse::SeeOther("/");
    // Asked before the password is looked at: a try made during the wait is neither checked nor
    // counted, and so does not lengthen it.
    if (const qint64 waitMs = sessions_.WaitMs(peer.address); waitMs > 0) {
        // Rounded up, so that nobody is told to come back too early: 1 ms left gives 1 s, 1001 ms
        // give 2 s.
        const qint64 seconds = (waitMs + 999) / 1000;
        HttpResponse refusal = HttpResponse::SeeOther("/login?wait=" + QByteArray::number(seconds));
        refusal.headers.append({"Retry-After", QByteArray::number(seconds)});
        return refusal;
    }
    const QString name = request.FormValue(QStringLiteral("name"));
    const std::optional<WebRole> role = config_.users->Check(name, request.FormValue(QStringLiteral("password")));
    sessions_.Tried(peer.address, role.has_value());
    if (!role)
        return HttpResponse::SeeOther("/login?wrong=1");
    const QByteArray token = sessions_.Open(name, *role);
    HttpResponse response = HttpResponse::SeeOther("/");
    // The cookie lasts as long as the session, 28800 s. HttpOnly keeps it from scripts, and
    // SameSite=Strict from requests that other sites start. Secure is added over TLS only, since
    // browsers do not send such a cookie over plain HTTP.
    response.headers.append({"Set-Cookie",
                             QByteArray(kCookie) + '=' + token + "; Path=/; Max-Age="
                                 + QByteArray::number(WebSessions::kLifetimeMs / 1000) + "; HttpOnly; SameSite=Strict"
                                 + (server_.OverTls() ? "; Secure" : "")});
    return response;
}

HttpResponse WebConsole::Console(const HttpRequest& request, const WebSession& session)
{
    if (session.role != WebRole::Operator)
        return HttpResponse::Text(403, QStringLiteral("Only operators may send commands; %1 is a viewer.")
                                           .arg(session.user));
    // A body that is not a JSON object reads as an empty one, and so as empty text.
    const QJsonObject asked = QJsonDocument::fromJson(request.body).object();
    ConsoleInput input;
    if (asked.contains("hex"))
        input = ParseConsoleHex(asked.value("hex").toString());
    else
        input = ParseConsoleText(asked.value("text").toString());
    if (!input.error.isEmpty())
        return HttpResponse::Text(400, input.error);
    // Done before the check for emptiness, so that an empty line with cr set sends a lone carriage
    // return. Where the input has one anywhere already, none is added.
    if (asked.value("cr").toBool() && !input.bytes.contains('\r'))
        input.bytes.append('\r');
    if (input.bytes.isEmpty())
        return HttpResponse::Text(400, QStringLiteral("There is no command to send."));
    // A trial cut by the bridge's rules: it finds what would be refused or come out empty, and
    // gives the "written" bytes of the answer. What goes to the bridge below is the input itself,
    // not this result.
    const Command command = config_.rules.dialect->commandOf(input.bytes, config_.rules.framing, Peer::Console());
    if (!command.refused.isEmpty())
        return HttpResponse::Text(400, command.refused);
    if (command.bytes.isEmpty())
        return HttpResponse::Text(400, QStringLiteral("Nothing of this would reach the line: the protocol (%1) ends "
                                                      "a command at its first zero byte or its end, and this one "
                                                      "has one at its start.")
                                           .arg(QLatin1StringView(config_.rules.dialect->name)));
    const QString holder = bridge_.Status().holder;
    if (!holder.isEmpty())
        return HttpResponse::Text(409, QStringLiteral("The line is held by %1 (RFC 2217): nothing else may be "
                                                      "written to it until the holder gives it back.")
                                           .arg(holder));
    bridge_.SendFromConsole(input.bytes);
    return HttpResponse::Json(Compact({{"sent", HexText(input.bytes)}, {"written", HexText(command.bytes)}}));
}

std::optional<HttpResponse> WebConsole::RefusesWebSocket(const HttpRequest& request, const HttpPeer& peer)
{
    if (request.path != "/api/live")
        return HttpResponse::Text(404, QStringLiteral("WebSockets open at /api/live only."));
    // Browsers let a page open a WebSocket to another site, and a certificate or an open console
    // needs no cookie, so the Origin is what tells a foreign page apart.
    if (!SameOrigin(request))
        return HttpResponse::Text(403, QStringLiteral("A page from another site may not watch this bridge."));
    if (!Who(request.Cookie(kCookie), peer))
        return HttpResponse::Text(401, QStringLiteral("Sign in first, at /login."));
    if (browsers_->Count() >= WebBrowsers::kMaxBrowsers)
        return HttpResponse::Text(503, QStringLiteral("%1 browsers are watching already, as many as it serves; "
                                                      "close one and try again.")
                                           .arg(WebBrowsers::kMaxBrowsers));
    return std::nullopt;
}

void WebConsole::LetExpiredGo()
{
    // Find gives nothing for a closed session and for an expired one alike, and erases the expired
    // one as it meets it.
    browsers_->KeepOnly([this](const QByteArray& token) { return sessions_.Find(token).has_value(); });
}

void WebConsole::TakeWebSocket(QTcpSocket* socket)
{
    server_.OpenWebSocket(socket);
}

void WebConsole::WebSocketReady()
{
    while (QWebSocket* socket = server_.NextWebSocket()) {
        // The same request was let through a moment ago; who sent it is
        // read from it again, as the handshake left it.
        const HttpPeer peer {.address = socket->peerAddress(),
                             .certificateName = CommonNameOf(socket->sslConfiguration().peerCertificate()),
                             .overTls = server_.OverTls()};
        const std::optional<WebSession> session = Who(CookieIn(socket->request().rawHeader("Cookie"), kCookie), peer);
        // Checked again because a place is taken only by Take: with 31 watching, two handshakes
        // can both pass RefusesWebSocket, and the second to arrive here is closed.
        if (!session || browsers_->Count() >= WebBrowsers::kMaxBrowsers) {
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
            // A socket that is not passed to Take has to be freed here; deleteLater leaves that to
            // the event loop.
            socket->deleteLater();
            continue;
        }
        browsers_->Take(socket, *session);
    }
}

HttpResponse WebConsole::Page(const QString& resource, const QByteArray& type) const
{
    // The callers give fixed names, not the requested path, so a request cannot choose what is
    // opened.
    QFile page(resource);
    if (!page.open(QIODevice::ReadOnly))
        return HttpResponse::Text(404, QStringLiteral("There is no such page here."));
    return {.type = type, .body = page.readAll()};
}

QJsonObject WebConsole::Status()
{
    QJsonObject status = StatusReportJson(bridge_.Report(), config_.line, *config_.listening);
    QJsonArray cumulative;
    for (const qint64 count : roundTrips_.Cumulative())
        cumulative.append(count);
    QJsonArray bounds;
    for (const double bound : RoundTripTimes::kBounds)
        bounds.append(bound);
    status.insert("roundTrips", QJsonObject {{"bounds", bounds},
                                             {"cumulative", cumulative},
                                             {"sumSeconds", roundTrips_.SumSeconds()}});
    return status;
}

}  // namespace quillon

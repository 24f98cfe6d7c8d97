#include "shell/web/web_browsers.h"

#include "traffic/event_json.h"
#include "traffic/traffic_text.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace quillon {

struct WebBrowsers::Browser {
    QWebSocket* socket;
    WebSession session {};
    std::deque<QJsonValue> waiting {};
    qint64 dropped = 0;
};

namespace {

// Events a single message carries at the most: a page takes them a piece
// at a time rather than one message of megabytes.
constexpr qsizetype kEventsPerMessage = 1000;

}  // namespace

WebBrowsers::WebBrowsers(BridgeThread& bridge, LineSettings line, std::function<QJsonObject()> status,
                         QObject* parent)
    : QObject(parent), bridge_(bridge), line_(line), lines_(std::move(line)), status_(std::move(status))
{
    connect(&statusTimer_, &QTimer::timeout, this, &WebBrowsers::SendStatus);
}

WebBrowsers::~WebBrowsers()
{
    watching_.reset();
    for (const auto& browser : browsers_) {
        browser->socket->disconnect(this);
        delete browser->socket;
    }
}

void WebBrowsers::Take(QWebSocket* socket, const WebSession& session)
{
    socket->setParent(this);
    // What a page sends is small: anything larger is not the console's.
    socket->setMaxAllowedIncomingMessageSize(64 * 1024);
    socket->setMaxAllowedIncomingFrameSize(64 * 1024);
    browsers_.push_back(std::make_unique<Browser>(Browser {.socket = socket, .session = session}));
    connect(socket, &QWebSocket::disconnected, this, [this, socket] { Gone(socket); });
    connect(socket, &QWebSocket::bytesWritten, this, [this, socket] {
        for (const auto& browser : browsers_)
            if (browser->socket == socket)
                Flush(*browser);
    });
    if (!watching_) {
        watching_ = std::make_unique<QObject>();
        bridge_.Observe(TrafficDetail::Every, watching_.get(), [this](const TrafficBatch& batch) { TakeBatch(batch); });
        statusTimer_.start(kStatusEveryMs);
    }
    const QJsonObject hello {{"user", session.user},
                             {"role", RoleName(session.role)},
                             {"signedIn", session.signedIn},
                             {"status", status_()}};
    socket->sendTextMessage(QString::fromUtf8(QJsonDocument(hello).toJson(QJsonDocument::Compact)));
}

void WebBrowsers::Gone(QWebSocket* socket)
{
    std::erase_if(browsers_, [socket](const auto& browser) { return browser->socket == socket; });
    socket->deleteLater();
    if (browsers_.empty()) {
        watching_.reset();
        statusTimer_.stop();
    }
}

void WebBrowsers::TakeBatch(const TrafficBatch& batch)
{
    if (browsers_.empty())
        return;
    // Made once for every browser.
    std::vector<QJsonValue> events;
    events.reserve(std::size_t(batch.size()));
    for (qsizetype i = 0; i < batch.size(); ++i) {
        const TrafficEvent event = batch.Event(i);
        QJsonObject json = EventJson(event, line_);
        // The page saves the table as the log's own lines.
        json.insert("log", lines_.LogLine(event));
        events.emplace_back(std::move(json));
    }
    for (const auto& browser : browsers_) {
        browser->waiting.insert(browser->waiting.end(), events.begin(), events.end());
        const qsizetype over = qsizetype(browser->waiting.size()) - kMaxWaitingEvents;
        if (over > 0) {
            browser->waiting.erase(browser->waiting.begin(), browser->waiting.begin() + over);
            browser->dropped += over;
        }
        Flush(*browser);
    }
}

void WebBrowsers::Flush(Browser& browser)
{
    while (!browser.waiting.empty() && browser.socket->bytesToWrite() < kMaxUnsentBytes) {
        QJsonArray events;
        while (!browser.waiting.empty() && events.size() < kEventsPerMessage) {
            events.append(browser.waiting.front());
            browser.waiting.pop_front();
        }
        const QJsonObject message {{"events", events}, {"dropped", browser.dropped}};
        browser.socket->sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
    }
}

void WebBrowsers::SendStatus()
{
    const QString message =
        QString::fromUtf8(QJsonDocument(QJsonObject {{"status", status_()}}).toJson(QJsonDocument::Compact));
    for (const auto& browser : browsers_)
        if (browser->socket->bytesToWrite() < kMaxUnsentBytes)
            browser->socket->sendTextMessage(message);
}

}  // namespace quillon

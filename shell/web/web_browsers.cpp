/*
 * Sends the traffic and the status to the open browsers without letting a slow one hold up the
 * others. TakeBatch formats a batch once and sends it straight to browsers that keep up; for the
 * rest the lines go into a queue of their own, which Flush empties as the socket makes room. Text
 * messages carry the greeting and the status as JSON, binary ones carry event lines under a head
 * with the number dropped.
 */
#include "shell/web/web_browsers.h"

#include <QJsonDocument>

namespace quillon {

struct WebBrowsers::Browser {
    QWebSocket* socket;
    WebSession session {};
    // Lines not yet sent, the oldest first.
    std::deque<QByteArray> waiting {};
    // A running total that is never reset: a head tells all the lines lost since the browser came.
    qint64 dropped = 0;
};

namespace {

// Events a single message carries at the most: a page takes them a piece
// at a time rather than one message of megabytes.
constexpr qsizetype kEventsPerMessage = 1000;

QByteArray Head(qint64 dropped)
{
    return "{\"dropped\":" + QByteArray::number(dropped) + "}\n";
}

}  // namespace

WebBrowsers::WebBrowsers(LineSettings line, std::function<QJsonObject()> status, QObject* parent)
    : QObject(parent), lines_(std::move(line)), status_(std::move(status))
{
    connect(&statusTimer_, &QTimer::timeout, this, &WebBrowsers::SendStatus);
}

// Signals are cut before the delete, since a disconnected signal would call Gone and change
// browsers_ under this loop.
WebBrowsers::~WebBrowsers()
{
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
    // The slot holds the socket and finds its Browser anew, so it does nothing once Gone has
    // removed it.
    connect(socket, &QWebSocket::bytesWritten, this, [this, socket] {
        for (const auto& browser : browsers_)
            if (browser->socket == socket)
                Flush(*browser);
    });
    statusTimer_.start(kStatusEveryMs);
    const QJsonObject hello {{"user", session.user},
                             {"role", RoleName(session.role)},
                             {"signedIn", session.signedIn},
                             {"status", status_()}};
    socket->sendTextMessage(QString::fromUtf8(QJsonDocument(hello).toJson(QJsonDocument::Compact)));
}

// Called from the socket's own signal, so the socket is deleted later. With no browser left the
// timer stops, and Take starts it again.
void WebBrowsers::Gone(QWebSocket* socket)
{
    std::erase_if(browsers_, [socket](const auto& browser) { return browser->socket == socket; });
    socket->deleteLater();
    if (browsers_.empty())
        statusTimer_.stop();
}

void WebBrowsers::KeepOnly(const std::function<bool(const QByteArray& token)>& valid)
{
    for (const auto& browser : browsers_)
        if (browser->session.signedIn && !valid(browser->session.token))
            browser->socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("signed out"));
}

void WebBrowsers::TakeBatch(const TrafficBatch& batch)
{
    if (browsers_.empty() || batch.isEmpty())
        return;
    batchLines_.resize(0);
    std::vector<qsizetype> ends;
    ends.reserve(std::size_t(batch.size()));
    for (qsizetype i = 0; i < batch.size(); ++i) {
        lines_.AppendLine(batch.Header(i), batch.Bytes(i), batchLines_);
        // Lines of 40 and 50 bytes give the ends 40 and 90; the second line is then the 50 bytes
        // from 40 on.
        ends.push_back(batchLines_.size());
    }
    QByteArray whole;
    // A browser with lines waiting does not get the batch directly, or the new lines would
    // overtake the old.
    for (const auto& browser : browsers_) {
        // The common case: a browser that keeps up gets the batch as made.
        if (browser->waiting.empty() && browser->socket->bytesToWrite() < kMaxUnsentBytes
            && batch.size() <= kEventsPerMessage) {
            if (whole.isEmpty())
                whole = Head(0) + batchLines_;
            browser->socket->sendBinaryMessage(browser->dropped == 0 ? whole : Head(browser->dropped) + batchLines_);
            continue;
        }
        for (std::size_t i = 0; i < ends.size(); ++i) {
            const qsizetype begin = i == 0 ? 0 : ends[i - 1];
            browser->waiting.push_back(batchLines_.sliced(begin, ends[i] - begin));
        }
        // The oldest lines go: a queue 30 over the bound loses its first 30, and dropped grows by
        // 30.
        const qsizetype over = qsizetype(browser->waiting.size()) - kMaxWaitingEvents;
        if (over > 0) {
            browser->waiting.erase(browser->waiting.begin(), browser->waiting.begin() + over);
            browser->dropped += over;
        }
        Flush(*browser);
    }
}

// The bound is checked before each message, so one message may go past it. With room enough, 2500
// waiting lines go out as 1000, 1000 and 500.
void WebBrowsers::Flush(Browser& browser)
{
    while (!browser.waiting.empty() && browser.socket->bytesToWrite() < kMaxUnsentBytes) {
        QByteArray message = Head(browser.dropped);
        for (qsizetype n = 0; n < kEventsPerMessage && !browser.waiting.empty(); ++n) {
            message += browser.waiting.front();
            browser.waiting.pop_front();
        }
        browser.socket->sendBinaryMessage(message);
    }
}

void WebBrowsers::SendStatus()
{
    const QString message =
        QString::fromUtf8(QJsonDocument(QJsonObject {{"status", status_()}}).toJson(QJsonDocument::Compact));
    // A browser that is behind misses this status and gets a newer one at a later turn.
    for (const auto& browser : browsers_)
        if (browser->socket->bytesToWrite() < kMaxUnsentBytes)
            browser->socket->sendTextMessage(message);
}

}  // namespace quillon

/*
 * Keeps the sessions by token and the wrong tries by address, both in memory and both bounded. A
 * caller asks WaitMs before it checks a password, tells Tried the outcome, and calls Open only
 * after a right one.
 */
#include "shell/web/web_sessions.h"

#include <QRandomGenerator>

#include <algorithm>

namespace quillon {

namespace {

// One key for an address however it came: an IPv4 peer of a socket of both
// families is the same address as over IPv4 alone.
QByteArray KeyOf(const QHostAddress& address)
{
    bool isV4 = false;
    // An IPv4 address mapped into IPv6 converts too, so both forms share one count of wrong tries.
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4).toString().toLatin1() : address.toString().toLatin1();
}

// Wrong addresses kept at the most, so that a flood of them costs a bound.
constexpr std::size_t kMaxWrongAddresses = 4096;

}  // namespace

WebSessions::WebSessions(std::function<qint64()> nowMs) : nowMs_(std::move(nowMs)) {}

QByteArray WebSessions::Open(const QString& user, WebRole role)
{
    Expire();
    // Expired sessions went first, so a live one is dropped only when 1024 are live: the one that
    // would expire soonest.
    if (sessions_.size() >= std::size_t(kMaxSessions)) {
        const auto oldest = std::min_element(sessions_.begin(), sessions_.end(), [](const auto& a, const auto& b) {
            return a.second.expiresMs < b.second.expiresMs;
        });
        sessions_.erase(oldest);
    }
    quint64 words[4];
    // 32 bytes of the system's randomness, which make 43 characters that a cookie can carry
    // unescaped.
    QRandomGenerator::system()->fillRange(words);
    const QByteArray token =
        QByteArray(reinterpret_cast<const char*>(words), sizeof words).toBase64(QByteArray::Base64UrlEncoding
                                                                                | QByteArray::OmitTrailingEquals);
    sessions_[token] = {.user = user, .role = role, .expiresMs = nowMs_() + kLifetimeMs, .token = token};
    return token;
}

std::optional<WebSession> WebSessions::Find(const QByteArray& token)
{
    if (token.isEmpty())
        return std::nullopt;
    const auto found = sessions_.find(token);
    if (found == sessions_.end())
        return std::nullopt;
    if (found->second.expiresMs <= nowMs_()) {
        sessions_.erase(found);
        return std::nullopt;
    }
    return found->second;
}

void WebSessions::Close(const QByteArray& token)
{
    sessions_.erase(token);
}

void WebSessions::Expire()
{
    const qint64 now = nowMs_();
    std::erase_if(sessions_, [now](const auto& session) { return session.second.expiresMs <= now; });
}

qint64 WebSessions::WaitMs(const QHostAddress& address) const
{
    const auto found = wrong_.find(KeyOf(address));
    if (found == wrong_.end())
        return 0;
    return std::max<qint64>(0, found->second.heardAgainMs - nowMs_());
}

void WebSessions::Tried(const QHostAddress& address, bool right)
{
    const QByteArray key = KeyOf(address);
    if (right) {
        wrong_.erase(key);
        return;
    }
    // Only a new address needs room; one already listed keeps its count even when the map is full.
    if (!wrong_.contains(key) && wrong_.size() >= kMaxWrongAddresses) {
        const qint64 now = nowMs_();
        std::erase_if(wrong_, [now](const auto& entry) { return entry.second.heardAgainMs <= now; });
        if (wrong_.size() >= kMaxWrongAddresses)
            wrong_.erase(wrong_.begin());
    }
    Wrong& wrong = wrong_[key];
    ++wrong.count;
    if (wrong.count >= kFreeTries) {
        // 1 s after the fifth wrong try, doubling with each after it.
        const int doublings = std::min(wrong.count - kFreeTries, 16);
        // The fifth wrong try waits 1 s, the sixth 2 s, the tenth 32 s; the eleventh would wait 64
        // s and is held to 60. The bound of 16 doublings keeps the shift from overflowing however
        // high the count goes.
        wrong.heardAgainMs = nowMs_() + std::min<qint64>(qint64(1000) << doublings, kLongestWaitMs);
    }
}

}  // namespace quillon

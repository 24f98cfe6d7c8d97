#include "fleet/broker_address.h"

#include "forwarding/peer.h"

#include <QUrl>

namespace quillon {

std::optional<BrokerAddress> BrokerAddress::Parse(const QString& url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() || (scheme != u"mqtt" && scheme != u"mqtts") || parsed.host().isEmpty()
        || !parsed.userInfo().isEmpty() || !(parsed.path().isEmpty() || parsed.path() == u"/") || parsed.hasQuery()
        || parsed.hasFragment())
        return std::nullopt;
    BrokerAddress address {.host = parsed.host(), .tls = scheme == u"mqtts"};
    address.port = parsed.port(address.tls ? kTlsPort : kPlainPort);
    // A missing port has become the scheme's default by now, so this refuses an explicit port 0.
    if (address.port < 1)
        return std::nullopt;
    return address;
}

QString BrokerAddress::ToString() const
{
    return QStringLiteral("%1://%2:%3")
        .arg(tls ? QStringLiteral("mqtts") : QStringLiteral("mqtt"), HostBeforePort(host))
        .arg(port);
}

}  // namespace quillon

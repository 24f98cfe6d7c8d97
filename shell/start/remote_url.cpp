/*
 * Splits a remote line's address into host, port and the two flags its scheme stands for, so that
 * "tcp+tls" gives comPort false and tls true.
 */
#include "shell/start/remote_url.h"

#include <QUrl>

namespace quillon {

std::optional<RemoteUrl> ParseRemoteUrl(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    // QUrl reports port -1 where the text has none, so the lower bound makes a port compulsory.
    if (!url.isValid() || url.host().isEmpty() || url.port() < 1 || url.port() > 65535
        || !(url.path().isEmpty() || url.path() == u'/') || url.hasQuery() || !url.userInfo().isEmpty())
        return std::nullopt;
    const QString scheme = url.scheme();
    RemoteUrl remote {.host = url.host(), .port = quint16(url.port())};
    if (scheme == u"rfc2217" || scheme == u"rfc2217+tls")
        remote.comPort = true;
    else if (scheme == u"tcp" || scheme == u"tcp+tls")
        remote.comPort = false;
    else
        return std::nullopt;
    remote.tls = scheme.endsWith(u"+tls");
    return remote;
}

}  // namespace quillon

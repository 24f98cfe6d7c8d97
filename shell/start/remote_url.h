#pragma once

#include <QString>

#include <optional>

namespace quillon {

// The remote line behind a virtual port (--remote): a remote serial port
// that takes settings, or a raw TCP port that carries bytes only, either
// with TLS.
struct RemoteUrl {
    bool comPort = true;
    bool tls = false;
    QString host;
    quint16 port = 0;
};

// rfc2217://HOST:PORT, tcp://HOST:PORT, rfc2217+tls://… or tcp+tls://…;
// nothing when `text` is none of them.
std::optional<RemoteUrl> ParseRemoteUrl(const QString& text);

}  // namespace quillon

#pragma once

#include "forwarding/forwarding_rules.h"
#include "platform/line_settings.h"
#include "platform/serial_line.h"

#include <QHostAddress>
#include <QSslConfiguration>

#include <optional>

namespace quillon {

// The port controllers send to unless told otherwise.
inline constexpr int kDefaultUdpPort = 7777;
// A port not listened on at all.
inline constexpr int kNoPort = -1;
inline constexpr int kDefaultTcpMaxClients = 16;

// Controllers over TCP: a port they connect to, a controller the bridge
// connects to, or both; with TLS on each when given.
struct TcpConfig {
    // kNoPort: none; 0 picks a free port.
    int port = kNoPort;
    // Connections taken at once; one more is refused, or with kickOldest
    // the oldest makes room for it.
    int maxClients = kDefaultTcpMaxClients;
    bool kickOldest = false;
    // Seconds a connection may stay silent before it is closed; 0: ever.
    int idleTimeoutS = 0;
    // The controller to connect to and keep connected to (--connect);
    // none when the host is empty.
    QString dialHost {};
    quint16 dialPort = 0;
    // The TCP port is a remote serial port (RFC 2217): a client holds the
    // line; locked, its settings stay as configured.
    bool rfc2217 = false;
    bool rfc2217Locked = false;
    // TLS for connections taken, and for the one dialled; none: plain.
    std::optional<QSslConfiguration> tlsServer {};
    std::optional<QSslConfiguration> tlsClient {};
};

// Everything a bridge goes by, made once from what the user asked and
// handed over as a whole; a new choice (the Setup dialog's) makes a new one.
struct BridgeConfig {
    LineSettings line {};
    ForwardingRules rules {};
    QHostAddress listenAddress = QHostAddress::AnyIPv4;
    // 0 picks a free port; kNoPort takes no datagrams.
    int udpPort = kDefaultUdpPort;
    TcpConfig tcp {};
    // How long between tries of a port that is absent or lost.
    int reopenIntervalMs = SerialLine::kReopenIntervalMs;
};

}  // namespace quillon

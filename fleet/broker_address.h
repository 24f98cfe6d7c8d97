#pragma once

#include <QString>

#include <optional>

namespace quillon {

// Where a broker listens, from mqtt://host[:port] or mqtts://host[:port].
struct BrokerAddress {
    static constexpr int kPlainPort = 1883;
    static constexpr int kTlsPort = 8883;

    QString host;
    int port = kPlainPort;
    bool tls = false;

    // None when `url` is no such address.
    static std::optional<BrokerAddress> Parse(const QString& url);
    // "mqtt://host:port", as people name it back.
    QString ToString() const;
};

}  // namespace quillon

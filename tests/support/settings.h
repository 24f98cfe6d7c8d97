#pragma once

#include "bridge/bridge_config.h"
#include "platform/line_settings.h"

namespace quillon::test {

// The default line settings with `change` applied.
LineSettings With(auto change)
{
    LineSettings settings;
    change(settings);
    return settings;
}

// The default line settings on `port`.
inline LineSettings OnPort(const QString& port)
{
    return With([&](LineSettings& s) { s.port = port; });
}

// A bridge for `line` on a free UDP port of `address`.
inline BridgeConfig ConfigOn(const LineSettings& line, const QHostAddress& address = QHostAddress::AnyIPv4)
{
    return {.line = line, .listenAddress = address, .udpPort = 0};
}

}  // namespace quillon::test

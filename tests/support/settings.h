#pragma once

#include "platform/com_port_settings.h"

namespace quillon::test {

// The default line settings with `change` applied.
TComPortSettings With(auto change)
{
    TComPortSettings settings;
    change(settings);
    return settings;
}

// The default line settings on `port`.
inline TComPortSettings OnPort(const QString& port)
{
    return With([&](TComPortSettings& s) { s.Port = port; });
}

}  // namespace quillon::test

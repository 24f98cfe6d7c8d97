#pragma once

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

}  // namespace quillon::test

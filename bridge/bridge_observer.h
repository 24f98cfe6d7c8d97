#pragma once

#include "bridge/traffic_event.h"

#include <QByteArrayView>

namespace quillon {

// Sees everything the bridge does, on the bridge's thread, as it happens:
// one call per event of every kind. `event` carries no bytes and no time;
// `bytes` are the event's bytes, valid during the call only, so that an
// observer copies only what it keeps.
class BridgeObserver {
public:
    virtual ~BridgeObserver() = default;
    virtual void Observe(const TrafficEvent& event, QByteArrayView bytes) = 0;
};

}  // namespace quillon

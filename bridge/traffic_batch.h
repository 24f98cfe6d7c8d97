#pragma once

#include "bridge/traffic_event.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QMetaType>

namespace quillon {

// Every event of a batch with all their bytes in one buffer. Made on the
// bridge's thread, it takes copies: the bridge's own buffers go back to it
// at once, hot for the next datagram, instead of staying with observers that
// keep events long (a table of thousands) and free them on other threads;
// and a batch costs its observers two frees, not several per event.
class TrafficBatch {
public:
    // The event without its bytes, which are Bytes(i).
    struct Record {
        TrafficEvent event;
        qsizetype offset = 0;
        qsizetype size = 0;
    };

    // Keeps a copy of `bytes` in place of event.bytes.
    void Add(TrafficEvent event, QByteArrayView bytes);
    void Add(const TrafficEvent& event) { Add(event, event.bytes); }

    qsizetype size() const { return records_.size(); }
    bool isEmpty() const { return records_.isEmpty(); }
    const TrafficEvent& Header(qsizetype i) const { return records_[i].event; }
    QByteArrayView Bytes(qsizetype i) const;
    // Event i, holding its own copy of its bytes.
    TrafficEvent Event(qsizetype i) const;
    TrafficEvents Events() const;

private:
    QByteArray bytes_;
    QList<Record> records_;
};

}  // namespace quillon

Q_DECLARE_METATYPE(quillon::TrafficBatch)

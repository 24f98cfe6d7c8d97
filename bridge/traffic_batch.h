#pragma once

#include "bridge/bridge_status.h"
#include "bridge/traffic_event.h"

#include <QByteArrayView>
#include <QMetaType>

#include <memory>
#include <vector>

namespace quillon {

// Every event of a batch with all their bytes in one buffer. Made on the
// bridge's thread, it takes copies: the bridge's own buffers go back to it
// at once, hot for the next datagram, instead of staying with observers that
// keep events long (a table of thousands) and free them on other threads;
// and a batch costs its observers a few frees, not several per event.
// Copies share one buffer; adding to a shared batch first takes a copy of
// its own.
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

    // How many events and bytes a batch holds.
    struct Size {
        qsizetype events = 0;
        qsizetype bytes = 0;
    };
    Size Room() const;
    void Reserve(Size size);

    qsizetype size() const { return data_ ? qsizetype(data_->records.size()) : 0; }
    bool isEmpty() const { return size() == 0; }
    const TrafficEvent& Header(qsizetype i) const { return data_->records[std::size_t(i)].event; }
    QByteArrayView Bytes(qsizetype i) const;
    // Event i, holding its own copy of its bytes.
    TrafficEvent Event(qsizetype i) const;
    TrafficEvents Events() const;

    // The bridge's totals and line as the batch was handed over: an
    // observer shows these rather than counting events itself, so what it
    // shows holds from the bridge's start whenever it joined.
    const BridgeStatus& Status() const;
    void SetStatus(const BridgeStatus& status);

private:
    // Plain vectors rather than Qt's lists: three events a round trip are
    // added on the bridge's thread, and these take one with no check beyond
    // their room.
    struct Data {
        std::vector<Record> records;
        std::vector<char> bytes;
        BridgeStatus status;
    };
    // This batch's data, made or copied first if another batch shares it.
    Data& Own();

    std::shared_ptr<Data> data_;
};

}  // namespace quillon

Q_DECLARE_METATYPE(quillon::TrafficBatch)

#include "bridge/traffic_batch.h"

#include <utility>

namespace quillon {

void TrafficBatch::Add(TrafficEvent event, QByteArrayView bytes)
{
    event.bytes = QByteArray();
    records_.append({std::move(event), bytes_.size(), bytes.size()});
    bytes_.append(bytes);
}

QByteArrayView TrafficBatch::Bytes(qsizetype i) const
{
    const Record& record = records_[i];
    return QByteArrayView(bytes_).sliced(record.offset, record.size);
}

TrafficEvent TrafficBatch::Event(qsizetype i) const
{
    TrafficEvent event = records_[i].event;
    event.bytes = Bytes(i).toByteArray();
    return event;
}

TrafficEvents TrafficBatch::Events() const
{
    TrafficEvents events;
    events.reserve(size());
    for (qsizetype i = 0; i < size(); ++i)
        events.append(Event(i));
    return events;
}

}  // namespace quillon

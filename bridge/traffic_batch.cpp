/*
 * Keeps a batch's events as records in one vector and their bytes end to end in another, both
 * behind a shared pointer. Writers go through Own, which makes the data on first use and copies it
 * while another batch shares it, so the other holders see no change. Readers slice the byte buffer
 * by a record's offset and size.
 */
#include "bridge/traffic_batch.h"

#include <utility>

namespace quillon {

TrafficBatch::Data& TrafficBatch::Own()
{
    if (!data_)
        data_ = std::make_shared<Data>();
    else if (data_.use_count() > 1)
        data_ = std::make_shared<Data>(*data_);
    return *data_;
}

void TrafficBatch::Add(TrafficEvent event, QByteArrayView bytes)
{
    Data& data = Own();
    event.bytes = QByteArray();
    // The offset is the buffer's length before the insert below: with 5 bytes held, 3 more get
    // offset 5 and size 3.
    data.records.push_back({std::move(event), qsizetype(data.bytes.size()), bytes.size()});
    data.bytes.insert(data.bytes.end(), bytes.begin(), bytes.end());
}

TrafficBatch::Size TrafficBatch::Room() const
{
    return data_ ? Size {qsizetype(data_->records.size()), qsizetype(data_->bytes.size())} : Size {};
}

void TrafficBatch::Reserve(Size size)
{
    Data& data = Own();
    data.records.reserve(std::size_t(size.events));
    data.bytes.reserve(std::size_t(size.bytes));
}

QByteArrayView TrafficBatch::Bytes(qsizetype i) const
{
    const Record& record = data_->records[std::size_t(i)];
    return QByteArrayView(data_->bytes.data() + record.offset, record.size);
}

TrafficEvent TrafficBatch::Event(qsizetype i) const
{
    TrafficEvent event = Header(i);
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

const BridgeStatus& TrafficBatch::Status() const
{
    static const BridgeStatus kNone;
    return data_ ? data_->status : kNone;
}

void TrafficBatch::SetStatus(const BridgeStatus& status)
{
    Own().status = status;
}

}  // namespace quillon

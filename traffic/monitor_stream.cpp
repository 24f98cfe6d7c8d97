/*
 * Writes and reads the frames a monitor is sent. Each Append function adds one whole frame to a
 * buffer, while a Reader gathers arriving pieces and cuts them back into messages. A Served or
 * Refusal frame has its version checked before the rest is read, and a batch is accepted only
 * after a greeting. Writing and reading mirror each other field by field with nothing in the frame
 * to name a field, so a change of order or width on one side must be made on the other and in
 * kVersion.
 */
#include "traffic/monitor_stream.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <utility>

namespace quillon::monitor_stream {

namespace {

// These numbers go over the wire as a frame's fifth byte, after its length.
enum class Type : quint8 { Served = 1, Batch = 2, Refusal = 3 };

// Written by hand rather than through QDataStream: a monitor gets every
// event of a flood, and this costs the program a copy of each.
class Writer {
public:
    explicit Writer(QByteArray& out) : out_(out) {}
    // The argument's type sets the width on the wire, which is why callers cast to a fixed-size
    // type.
    template <typename T>
    void Number(T value)
    {
        const qsizetype at = Grow(sizeof value);
        qToLittleEndian(value, out_.data() + at);
    }
    // A 32-bit length goes first, so an empty value still takes four bytes.
    void Bytes(QByteArrayView bytes)
    {
        Number(quint32(bytes.size()));
        const qsizetype at = Grow(bytes.size());
        if (!bytes.isEmpty())
            std::memcpy(out_.data() + at, bytes.data(), std::size_t(bytes.size()));
    }
    void Text(const QString& text) { Bytes(text.isEmpty() ? QByteArray() : text.toUtf8()); }

private:
    // Gives an offset, not a pointer, because the resize may move the buffer.
    qsizetype Grow(qsizetype size)
    {
        const qsizetype at = out_.size();
        out_.resize(at + size);
        return at;
    }
    QByteArray& out_;
};

// Failure sticks: once a read runs past the end, every later number is zero and every later byte
// string empty. A caller can thus read a whole body straight through and check Failed once at the
// end.
class BodyReader {
public:
    explicit BodyReader(QByteArrayView body) : body_(body) {}
    bool Failed() const { return failed_; }
    bool AtEnd() const { return at_ == body_.size(); }
    template <typename T>
    T Number()
    {
        if (!Have(sizeof(T)))
            return T {};
        const T value = qFromLittleEndian<T>(body_.data() + at_);
        at_ += sizeof(T);
        return value;
    }
    // The result points into the body and is good only as long as the body lives; whatever is kept
    // must be copied.
    QByteArrayView Bytes()
    {
        const quint32 size = Number<quint32>();
        if (!Have(size))
            return {};
        const QByteArrayView bytes = body_.sliced(at_, size);
        at_ += size;
        return bytes;
    }
    QString Text() { return QString::fromUtf8(Bytes()); }

private:
    bool Have(qsizetype size)
    {
        // Compares with what is left rather than adding to the position, so a huge size cannot
        // overflow the sum.
        failed_ = failed_ || body_.size() - at_ < size;
        return !failed_;
    }
    QByteArrayView body_;
    qsizetype at_ = 0;
    bool failed_ = false;
};

// Appends a frame of `type` whose body `write` puts in, then its length.
template <typename Write>
void AppendFrame(QByteArray& out, Type type, Write&& write)
{
    const qsizetype start = out.size();
    Writer writer(out);
    writer.Number(quint32(0));
    writer.Number(quint8(type));
    write(writer);
    // The length leaves out its own four bytes. A refusal saying "no" has 1 byte of type, 2 of
    // version, 4 of text length and 2 of text: length 9, in a frame of 13 bytes.
    qToLittleEndian(quint32(out.size() - start - 4), out.data() + start);
}

// The event's bytes come from the argument, not from event.bytes, since a batch hands out its
// headers and bytes separately.
void WriteEvent(Writer& out, const TrafficEvent& event, QByteArrayView bytes)
{
    out.Number(quint8(event.kind));
    out.Number(quint8(event.lineState));
    out.Number(quint16(event.peer.port));
    out.Bytes(QByteArrayView(event.peer.address.data(), qsizetype(event.peer.address.size())));
    out.Number(quint32(event.peer.connection));
    out.Number(qint64(event.usSinceEpoch));
    out.Number(quint64(event.commandId));
    out.Text(event.text);
    out.Text(event.reason);
    out.Bytes(bytes);
}

TrafficEvent ReadEvent(BodyReader& in)
{
    TrafficEvent event;
    const auto kind = in.Number<quint8>();
    const auto line = in.Number<quint8>();
    event.peer.port = in.Number<quint16>();
    // An address of another size is skipped over and leaves the event's default address; the
    // fields after it still line up.
    if (const QByteArrayView address = in.Bytes(); address.size() == qsizetype(event.peer.address.size()))
        std::copy(address.begin(), address.end(), event.peer.address.begin());
    event.peer.connection = in.Number<quint32>();
    event.usSinceEpoch = in.Number<qint64>();
    event.commandId = in.Number<quint64>();
    event.text = in.Text();
    event.reason = in.Text();
    event.bytes = in.Bytes().toByteArray();
    // A number above the last kind used here is brought down to it, so the enum never holds a
    // value beyond its range; the line state is treated likewise.
    event.kind = TrafficEvent::Kind(std::min<quint8>(kind, quint8(TrafficEvent::Kind::Connection)));
    event.lineState = SerialLineState(std::min<quint8>(line, quint8(SerialLineState::Closed)));
    return event;
}

void WriteBatch(Writer& out, const TrafficBatch& batch)
{
    // No count of fields is sent: both sides walk the same table, so adding, removing or
    // reordering a total changes the frame.
    for (const BridgeTotals::Field& field : BridgeTotals::Fields())
        out.Number(batch.Status().totals.*field.count);
    // A byte of 0 or 1 says whether a line event follows.
    out.Number(quint8(batch.Status().line.has_value()));
    if (batch.Status().line)
        WriteEvent(out, *batch.Status().line, batch.Status().line->bytes);
    out.Number(quint32(batch.Status().connections));
    out.Text(batch.Status().dial);
    out.Number(quint32(batch.size()));
    for (qsizetype i = 0; i < batch.size(); ++i)
        WriteEvent(out, batch.Header(i), batch.Bytes(i));
}

std::optional<TrafficBatch> ReadBatch(QByteArrayView body)
{
    BodyReader in(body);
    BridgeStatus status;
    for (const BridgeTotals::Field& field : BridgeTotals::Fields())
        status.totals.*field.count = in.Number<qint64>();
    if (in.Number<quint8>() != 0)
        status.line = ReadEvent(in);
    status.connections = int(in.Number<quint32>());
    status.dial = in.Text();
    TrafficBatch batch;
    const quint32 events = in.Number<quint32>();
    // Stopping at the first failure keeps a false count from adding up to four billion empty
    // events.
    for (quint32 i = 0; i < events && !in.Failed(); ++i)
        batch.Add(ReadEvent(in));
    batch.SetStatus(status);
    // Bytes left over are as wrong as bytes missing: either means the two sides disagree on the
    // layout.
    if (in.Failed() || !in.AtEnd())
        return std::nullopt;
    return batch;
}

}  // namespace

void AppendServed(QByteArray& out, const Served& served)
{
    AppendFrame(out, Type::Served, [&served](Writer& writer) {
        const LineSettings& line = served.line;
        writer.Number(kVersion);
        writer.Text(line.port);
        for (const qint32 setting : {qint32(line.baudRate), qint32(line.dataBits), qint32(line.stopBits),
                                     qint32(line.parity), qint32(line.flowControl)})
            writer.Number(setting);
        writer.Text(served.protocol);
    });
}

void AppendBatch(QByteArray& out, const TrafficBatch& batch)
{
    AppendFrame(out, Type::Batch, [&batch](Writer& writer) { WriteBatch(writer, batch); });
}

void AppendRefusal(QByteArray& out, const QString& why)
{
    AppendFrame(out, Type::Refusal, [&why](Writer& writer) {
        writer.Number(kVersion);
        writer.Text(why);
    });
}

void Reader::Add(QByteArrayView bytes)
{
    pending_.append(bytes);
}

// Only a failure before the greeting yields a message, an OtherVersion with version 0. Later ones
// return nothing, so the caller must ask Failed() to tell a broken stream from one that awaits
// more bytes.
std::optional<Message> Reader::Fail()
{
    const bool wasGreeted = std::exchange(greeted_, true);
    if (failed_)
        return std::nullopt;
    failed_ = true;
    return wasGreeted ? std::nullopt : std::optional<Message>(OtherVersion {});
}

// Gives one message a call, so after each Add it is called until it returns nothing.
std::optional<Message> Reader::Next()
{
    if (failed_ || pending_.size() < 4)
        return std::nullopt;
    const quint32 length = qFromLittleEndian<quint32>(pending_.constData());
    // The type byte is counted, so no frame has length 0. Checking before waiting for the body
    // keeps pending_ from growing towards an absurd length.
    if (length == 0 || length > kMaxFrameBytes)
        return Fail();
    if (pending_.size() - 4 < qsizetype(length))
        return std::nullopt;
    // A copy of its own, so the views read from it survive the removal that follows.
    const QByteArray body = pending_.sliced(4, length);
    pending_.remove(0, 4 + qsizetype(length));

    BodyReader in(body);
    const auto type = Type(in.Number<quint8>());
    if (type == Type::Served || type == Type::Refusal) {
        // Compared before any other field, since another version may lay out the rest differently.
        if (const quint16 version = in.Number<quint16>(); !in.Failed() && version != kVersion) {
            failed_ = true;
            return OtherVersion {version};
        }
    } else if (!greeted_) {
        return Fail();
    }
    std::optional<Message> message;
    switch (type) {
    case Type::Served: {
        Served served;
        LineSettings& line = served.line;
        line.port = in.Text();
        line.baudRate = in.Number<qint32>();
        line.dataBits = QSerialPort::DataBits(in.Number<qint32>());
        line.stopBits = QSerialPort::StopBits(in.Number<qint32>());
        line.parity = QSerialPort::Parity(in.Number<qint32>());
        line.flowControl = QSerialPort::FlowControl(in.Number<qint32>());
        served.protocol = in.Text();
        message = served;
        break;
    }
    case Type::Batch:
        // Skips the type byte; ReadBatch makes its own checks for failure and leftover bytes.
        if (std::optional<TrafficBatch> batch = ReadBatch(QByteArrayView(body).sliced(1)))
            return batch;
        return Fail();
    case Type::Refusal: message = Refusal {in.Text()}; break;
    }
    // An unknown type after the greeting ends here too, having set no message.
    if (!message || in.Failed() || !in.AtEnd())
        return Fail();
    greeted_ = true;
    return message;
}

}  // namespace quillon::monitor_stream

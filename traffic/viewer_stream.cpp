/*
 * Packs the served line, batches of events and refusals into frames for a viewer, and takes them
 * apart again. A frame is a big-endian length of four bytes, a type byte and a body; the length
 * counts the type but not itself. Line and refusal bodies go through QDataStream, batch bodies
 * through Writer and BodyReader in little-endian form. On the receiving side Add collects bytes as
 * they arrive, in pieces of any size, and Next yields one message per call. The writing and
 * reading functions must name the same fields in the same order and widths.
 */
#include "traffic/viewer_stream.h"

#include <QDataStream>
#include <QIODevice>
#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace quillon::viewer_stream {

namespace {

// These values travel in the frames, so both ends must agree on them.
enum class Type : quint8 { Line = 1, Batch = 2, Refusal = 3 };

// The frame's length is written once its body is in.
class Frame {
public:
    Frame(QByteArray& out, Type type) : out_(out), start_(out.size()), stream_(&out_, QIODevice::Append)
    {
        stream_.setVersion(QDataStream::Qt_6_0);
        // A zero holds the place of the length until the destructor knows it.
        stream_ << quint32(0) << quint8(type);
    }
    // Nothing else may append to the array while a Frame lives, or it would be counted in. For 10
    // bytes after the type, the array has grown by 15 and the length is 11.
    ~Frame() { qToBigEndian(quint32(out_.size() - start_ - 4), out_.data() + start_); }
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;
    QDataStream& Stream() { return stream_; }

private:
    // Declared before stream_, which is built on this reference; members are initialized in this
    // order.
    QByteArray& out_;
    // An offset and not a pointer, as the array may move while it grows.
    qsizetype start_;
    QDataStream stream_;
};

// A batch is written by hand rather than through QDataStream: a viewer
// gets every event of a flood, and this costs the program a copy of each.
class Writer {
public:
    explicit Writer(QByteArray& out) : out_(out) {}
    // The type of the argument decides the width in the frame, so callers cast to a type of fixed
    // size.
    template <typename T>
    void Number(T value)
    {
        const qsizetype at = Grow(sizeof value);
        qToLittleEndian(value, out_.data() + at);
    }
    void Bytes(QByteArrayView bytes)
    {
        Number(quint32(bytes.size()));
        const qsizetype at = Grow(bytes.size());
        // An empty view may have a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (!bytes.isEmpty())
            std::memcpy(out_.data() + at, bytes.data(), std::size_t(bytes.size()));
    }
    void Text(const QString& text) { Bytes(text.isEmpty() ? QByteArray() : text.toUtf8()); }

private:
    // Returns an offset into the grown array, since resizing can move the data and leave earlier
    // pointers dangling.
    qsizetype Grow(qsizetype size)
    {
        const qsizetype at = out_.size();
        out_.resize(at + size);
        return at;
    }
    QByteArray& out_;
};

// Failure sticks: after the first read past the end, each further read returns zero or nothing and
// stays where it is. Callers can therefore read all fields in a row and check Failed() once.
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
    // The view points into the body, which must outlive it; a size greater than what is left fails
    // the reader.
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
        failed_ = failed_ || body_.size() - at_ < size;
        return !failed_;
    }
    QByteArrayView body_;
    qsizetype at_ = 0;
    bool failed_ = false;
};

// The bytes are passed separately because a batch's header comes without them. ReadEvent takes the
// fields in this same order.
void WriteEvent(Writer& out, const TrafficEvent& event, QByteArrayView bytes)
{
    out.Number(quint8(event.kind));
    out.Number(quint8(event.line));
    out.Number(quint16(event.peer.port));
    out.Number(quint32(event.peer.address));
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
    event.peer.address = in.Number<quint32>();
    event.usSinceEpoch = in.Number<qint64>();
    event.commandId = in.Number<quint64>();
    event.text = in.Text();
    event.reason = in.Text();
    // Copied out, so the event does not depend on the frame's body.
    event.bytes = in.Bytes().toByteArray();
    event.kind = TrafficEvent::Kind(std::min<quint8>(kind, quint8(TrafficEvent::Kind::LineRead)));
    event.line = SerialLineState(std::min<quint8>(line, quint8(SerialLineState::Closed)));
    return event;
}

void WriteBatch(Writer& out, const TrafficBatch& batch)
{
    const BridgeTotals& t = batch.Status().totals;
    for (const qint64 total : {t.datagramsIn, t.commandsWritten, t.answersSent, t.undelivered, t.refused, t.failures,
                               t.reopens})
        out.Number(total);
    // A byte of 0 or 1 says whether a line event follows; the reader needs it to know where the
    // event count begins.
    out.Number(quint8(batch.Status().line.has_value()));
    if (batch.Status().line)
        WriteEvent(out, *batch.Status().line, batch.Status().line->bytes);
    out.Number(quint32(batch.size()));
    for (qsizetype i = 0; i < batch.size(); ++i)
        WriteEvent(out, batch.Header(i), batch.Bytes(i));
}

std::optional<TrafficBatch> ReadBatch(QByteArrayView body)
{
    BodyReader in(body);
    BridgeStatus status;
    BridgeTotals& t = status.totals;
    for (qint64* total : {&t.datagramsIn, &t.commandsWritten, &t.answersSent, &t.undelivered, &t.refused, &t.failures,
                          &t.reopens})
        *total = in.Number<qint64>();
    if (in.Number<quint8>() != 0)
        status.line = ReadEvent(in);
    TrafficBatch batch;
    const quint32 events = in.Number<quint32>();
    // Stopping at the first failure keeps a count far larger than the body from looping up to four
    // billion times.
    for (quint32 i = 0; i < events && !in.Failed(); ++i)
        batch.Add(ReadEvent(in));
    batch.SetStatus(status);
    // The body must be used up exactly: bytes left over are as much an error as bytes lacking.
    if (in.Failed() || !in.AtEnd())
        return std::nullopt;
    return batch;
}

}  // namespace

void AppendServed(QByteArray& out, const Served& served)
{
    Frame frame(out, Type::Line);
    const LineSettings& line = served.line;
    // The enumerations and the rate are written as qint32, the width that Next reads them back in.
    frame.Stream() << line.port << qint32(line.baudRate) << qint32(line.dataBits) << qint32(line.stopBits)
                   << qint32(line.parity) << qint32(line.flowControl) << served.protocol;
}

void AppendBatch(QByteArray& out, const TrafficBatch& batch)
{
    const qsizetype start = out.size();
    // Room for the length and the type byte, both filled in once the batch stands behind them.
    out.resize(start + 5);
    Writer writer(out);
    WriteBatch(writer, batch);
    qToBigEndian(quint32(out.size() - start - 4), out.data() + start);
    out[start + 4] = char(Type::Batch);
}

void AppendRefusal(QByteArray& out, const QString& why)
{
    Frame frame(out, Type::Refusal);
    frame.Stream() << why;
}

void Reader::Add(QByteArrayView bytes)
{
    pending_.append(bytes);
}

std::optional<Message> Reader::Next()
{
    // An empty result means either that more bytes are needed or that the stream has failed.
    // Failure is final, as the start of the next frame can no longer be found.
    if (failed_ || pending_.size() < 4)
        return std::nullopt;
    const quint32 length = qFromBigEndian<quint32>(pending_.constData());
    // A frame holds at least its type byte, so zero is an error. The upper limit is checked before
    // waiting for the body, which keeps a wrong length from making pending_ grow without end.
    if (length == 0 || length > kMaxFrameBytes) {
        failed_ = true;
        return std::nullopt;
    }
    // A length of 11 needs 15 bytes pending; with fewer, everything stays for the next call.
    if (pending_.size() - 4 < qsizetype(length))
        return std::nullopt;
    // The body is a copy of its own, so it survives the removal from pending_ on the next line.
    const QByteArray body = pending_.sliced(4, length);
    pending_.remove(0, 4 + qsizetype(length));

    QDataStream stream(body);
    stream.setVersion(QDataStream::Qt_6_0);
    quint8 type = 0;
    stream >> type;
    std::optional<Message> message;
    // A type not listed leaves the message empty, which is treated as a failure below.
    switch (Type(type)) {
    case Type::Line: {
        Served served;
        LineSettings& line = served.line;
        qint32 baud = 0, dataBits = 0, stopBits = 0, parity = 0, flow = 0;
        stream >> line.port >> baud >> dataBits >> stopBits >> parity >> flow >> served.protocol;
        line.baudRate = baud;
        line.dataBits = QSerialPort::DataBits(dataBits);
        line.stopBits = QSerialPort::StopBits(stopBits);
        line.parity = QSerialPort::Parity(parity);
        line.flowControl = QSerialPort::FlowControl(flow);
        message = served;
        break;
    }
    case Type::Batch:
        // The stream has read the type byte, but ReadBatch starts from the body itself and must be
        // handed what follows that byte.
        if (std::optional<TrafficBatch> batch = ReadBatch(QByteArrayView(body).sliced(1)))
            return batch;
        failed_ = true;
        return std::nullopt;
    case Type::Refusal: {
        Refusal refusal;
        stream >> refusal.why;
        message = refusal;
        break;
    }
    }
    // QDataStream reports a short body only through its status, so the values read above count
    // only once this check has passed.
    if (!message || stream.status() != QDataStream::Ok || !stream.atEnd()) {
        failed_ = true;
        return std::nullopt;
    }
    return message;
}

}  // namespace quillon::viewer_stream

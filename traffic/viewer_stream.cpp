#include "traffic/viewer_stream.h"

#include <QDataStream>
#include <QIODevice>
#include <QtEndian>

namespace quillon::viewer_stream {

namespace {

enum class Type : quint8 { Line = 1, Batch = 2, Refusal = 3 };

// The frame's length is written once its body is in.
class Frame {
public:
    Frame(QByteArray& out, Type type) : out_(out), start_(out.size()), stream_(&out_, QIODevice::Append)
    {
        stream_.setVersion(QDataStream::Qt_6_0);
        stream_ << quint32(0) << quint8(type);
    }
    ~Frame() { qToBigEndian(quint32(out_.size() - start_ - 4), out_.data() + start_); }
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;
    QDataStream& Stream() { return stream_; }

private:
    QByteArray& out_;
    qsizetype start_;
    QDataStream stream_;
};

void Write(QDataStream& stream, const TrafficEvent& event)
{
    stream << quint8(event.kind) << qint64(event.usSinceEpoch) << quint32(event.peer.address) << quint16(event.peer.port)
           << quint64(event.commandId) << event.text << event.reason << quint8(event.line);
}

void Read(QDataStream& stream, TrafficEvent& event)
{
    quint8 kind = 0;
    quint8 line = 0;
    quint32 address = 0;
    quint16 port = 0;
    stream >> kind >> event.usSinceEpoch >> address >> port >> event.commandId >> event.text >> event.reason >> line;
    if (kind > quint8(TrafficEvent::Kind::LineRead) || line > quint8(SerialLineState::Closed))
        stream.setStatus(QDataStream::ReadCorruptData);
    event.kind = TrafficEvent::Kind(kind);
    event.line = SerialLineState(line);
    event.peer = {address, port};
}

TrafficBatch ReadBatch(QDataStream& stream)
{
    TrafficBatch batch;
    BridgeStatus status;
    BridgeTotals& t = status.totals;
    stream >> t.datagramsIn >> t.commandsWritten >> t.answersSent >> t.undelivered >> t.refused >> t.failures >> t.reopens;
    bool hasLine = false;
    stream >> hasLine;
    if (hasLine) {
        TrafficEvent line;
        Read(stream, line);
        status.line = line;
    }
    quint32 events = 0;
    stream >> events;
    for (quint32 i = 0; i < events && stream.status() == QDataStream::Ok; ++i) {
        TrafficEvent event;
        Read(stream, event);
        stream >> event.bytes;
        batch.Add(event);
    }
    batch.SetStatus(status);
    return batch;
}

}  // namespace

void AppendLine(QByteArray& out, const LineSettings& line)
{
    Frame frame(out, Type::Line);
    frame.Stream() << line.port << qint32(line.baudRate) << qint32(line.dataBits) << qint32(line.stopBits)
                   << qint32(line.parity) << qint32(line.flowControl);
}

void AppendBatch(QByteArray& out, const TrafficBatch& batch)
{
    Frame frame(out, Type::Batch);
    QDataStream& stream = frame.Stream();
    const BridgeTotals& t = batch.Status().totals;
    stream << t.datagramsIn << t.commandsWritten << t.answersSent << t.undelivered << t.refused << t.failures << t.reopens;
    stream << batch.Status().line.has_value();
    if (batch.Status().line)
        Write(stream, *batch.Status().line);
    stream << quint32(batch.size());
    for (qsizetype i = 0; i < batch.size(); ++i) {
        Write(stream, batch.Header(i));
        const QByteArrayView bytes = batch.Bytes(i);
        stream.writeBytes(bytes.data(), uint(bytes.size()));
    }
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
    if (failed_ || pending_.size() < 4)
        return std::nullopt;
    const quint32 length = qFromBigEndian<quint32>(pending_.constData());
    if (length == 0 || length > kMaxFrameBytes) {
        failed_ = true;
        return std::nullopt;
    }
    if (pending_.size() - 4 < qsizetype(length))
        return std::nullopt;
    const QByteArray body = pending_.sliced(4, length);
    pending_.remove(0, 4 + qsizetype(length));

    QDataStream stream(body);
    stream.setVersion(QDataStream::Qt_6_0);
    quint8 type = 0;
    stream >> type;
    std::optional<Message> message;
    switch (Type(type)) {
    case Type::Line: {
        LineSettings line;
        qint32 baud = 0, dataBits = 0, stopBits = 0, parity = 0, flow = 0;
        stream >> line.port >> baud >> dataBits >> stopBits >> parity >> flow;
        line.baudRate = baud;
        line.dataBits = QSerialPort::DataBits(dataBits);
        line.stopBits = QSerialPort::StopBits(stopBits);
        line.parity = QSerialPort::Parity(parity);
        line.flowControl = QSerialPort::FlowControl(flow);
        message = line;
        break;
    }
    case Type::Batch: message = ReadBatch(stream); break;
    case Type::Refusal: {
        Refusal refusal;
        stream >> refusal.why;
        message = refusal;
        break;
    }
    }
    if (!message || stream.status() != QDataStream::Ok || !stream.atEnd()) {
        failed_ = true;
        return std::nullopt;
    }
    return message;
}

}  // namespace quillon::viewer_stream

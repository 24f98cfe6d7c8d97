/*
 * Turns traffic events into the packets of a capture with two interfaces, one for the network and
 * one for the serial line. The constructor builds the header once and hands it to the base class
 * with the file's limits. AppendRecord then adds at most one packet per event to the caller's
 * buffer, choosing interface, dissector, addresses, direction and comment from the event's kind
 * and peer.
 */
#include "traffic/traffic_capture.h"

#include "traffic/line_description.h"
#include "traffic/pcapng_blocks.h"
#include "traffic/traffic_text.h"

#include <QHostAddress>

#include <utility>

namespace quillon {

namespace {

using pcapng::Direction;
// A pcapng packet names its interface by that interface's place in the file, counted from 0, so
// these two must match the order in which CaptureHeader appends them.
constexpr std::uint32_t kNetwork = 0;
constexpr std::uint32_t kSerialLine = 1;
// Which wire a packet crossed, at a glance in Wireshark's list: the text
// dissector leaves the Protocol column empty.
constexpr char kSerialColumn[] = "Serial";

QByteArray CaptureHeader(const CaptureEnds& ends)
{
    QByteArray header;
    const QByteArray comment =
        ends.name.isEmpty() ? QByteArray() : QStringLiteral("Quillon %1 on %2").arg(ends.name, ends.host).toUtf8();
    pcapng::AppendSectionHeader(header, "Quillon " QUILLON_VERSION, comment);
    const QString listen = Peer(ends.listenAddress, ends.listenPort).ToString();
    if (ends.tcpPort == 0) {
        pcapng::AppendInterface(header, pcapng::kLinkTypeExportedPdu, ("udp " + listen).toUtf8(),
                                "datagrams to and from controllers");
    } else {
        pcapng::AppendInterface(header, pcapng::kLinkTypeExportedPdu,
                                QStringLiteral("udp %1, tcp %2").arg(listen).arg(ends.tcpPort).toUtf8(),
                                "datagrams and connections to and from controllers");
    }
    pcapng::AppendInterface(header, pcapng::kLinkTypeExportedPdu, ends.line.port.toUtf8(),
                            ("serial line " + LineDescription(ends.line)).toUtf8());
    return header;
}

}  // namespace

// The base class is initialised before ends_, so CaptureHeader reads `ends` while it is still
// whole, before the move.
TrafficCapture::TrafficCapture(QString path, CaptureEnds ends, qint64 maxBytes, int files)
    : BatchFile({QStringLiteral("capture"), QStringLiteral("--capture"), QStringLiteral("Capturing has stopped")},
                std::move(path), maxBytes, files, RotatingFile::Start::Fresh, CaptureHeader(ends)),
      ends_(std::move(ends))
{
}

void TrafficCapture::AppendRecord(const TrafficEvent& event, QByteArrayView bytes, QByteArray& out)
{
    using Kind = TrafficEvent::Kind;
    if (event.kind == Kind::AnswerNowhereToGo)
        return;  // its bytes are in the capture already, as the line gave them
    // The remaining kinds, failures and line changes among them, go on the serial interface.
    const bool network = event.kind == Kind::DatagramReceived || event.kind == Kind::DatagramRefused
        || event.kind == Kind::AnswerSent || event.kind == Kind::Connection;
    const bool tcp = event.peer.OnConnection();
    pcapng::Packet packet {.interface = network ? kNetwork : kSerialLine, .usSinceEpoch = event.usSinceEpoch};
    pcapng::PduTags tags {.dissector = !network ? ends_.lineDissector
                              : tcp             ? ends_.streamDissector
                                                : ends_.datagramDissector,
                          .protocolColumn = !network ? QByteArrayView(kSerialColumn)
                              : tcp                  ? QByteArrayView("TCP")
                                                     : QByteArrayView("UDP")};
    const std::uint16_t localPort = tcp ? ends_.tcpPort : ends_.listenPort;
    // A socket on every address of both families takes an IPv4 peer on
    // every IPv4 address: the two ends are shown as IPv4's.
    const Peer::Address local =
        event.peer.IsIpv4() && ends_.listenAddress == Peer::Address {} ? Peer::Mapped(0) : ends_.listenAddress;
    const pcapng::Ends inbound {event.peer.address, event.peer.port, local, localPort, tcp};
    const pcapng::Ends outbound {local, localPort, event.peer.address, event.peer.port, tcp};
    QByteArray comment;
    // A peer inside the program has no address to show, so its packets carry a comment in place of
    // the ends.
    const bool fromController = !event.peer.IsInside();
    switch (event.kind) {
    case Kind::DatagramReceived:
    case Kind::DatagramRefused:
        packet.direction = Direction::Inbound;
        if (fromController)
            tags.ends = inbound;
        else
            comment = "from the monitor's console";
        // Later comments replace earlier ones: the event's text wins over the console's, and a
        // refusal wins over both.
        if (!event.text.isEmpty())
            comment = ("from " + event.text).toUtf8();
        if (event.kind == Kind::DatagramRefused)
            comment = "refused: the sender is not on the allow list";
        break;
    case Kind::AnswerSent:
        packet.direction = Direction::Outbound;
        if (fromController)
            tags.ends = outbound;
        else
            comment = "to the monitor's console";
        if (!event.text.isEmpty())
            comment = ("to " + event.text).toUtf8();
        break;
    case Kind::CommandWritten: packet.direction = Direction::Outbound; break;
    case Kind::LineRead: packet.direction = Direction::Inbound; break;
    case Kind::Connection:
        if (!event.peer.Unspecified())
            tags.ends = inbound;
        // An empty reason would leave a space at the end, which trimmed() takes off.
        comment = (PeerText(event) + u' ' + event.reason).trimmed().toUtf8();
        break;
    case Kind::Failure:
    case Kind::SerialLine: comment = EventText(event, ends_.line).toUtf8(); break;
    // Not reached, as this kind has returned at the top.
    case Kind::AnswerNowhereToGo: break;
    }
    // The packet holds only a view, so it is set once `comment` has its final value, and `comment`
    // must live until the packet is appended.
    packet.comment = comment;
    pcapng::AppendPduPacket(out, packet, tags, bytes);
}

}  // namespace quillon

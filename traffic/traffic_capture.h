#pragma once

#include "forwarding/peer.h"
#include "platform/line_settings.h"
#include "traffic/batch_file.h"

namespace quillon {

// Where a capture's two interfaces are: the UDP address and port the bridge
// listens on, and its serial line.
struct CaptureEnds {
    // In IPv6's form, IPv4's as IPv6 maps it; 0.0.0.0 or :: for every
    // address.
    Peer::Address listenAddress = Peer::Mapped(0);
    std::uint16_t listenPort = 0;
    // The TCP port controllers connect to; 0 when none.
    std::uint16_t tcpPort = 0;
    LineSettings line;
    // The Wireshark dissectors the datagrams' and the line's bytes go to:
    // lines of text, Modbus RTU frames ("mbrtu") or Modbus/UDP ("mbudp").
    QByteArray datagramDissector = "data-text-lines";
    // Commands and answers on TCP connections: Modbus TCP ("mbtcp").
    QByteArray streamDissector = "data-text-lines";
    QByteArray lineDissector = "data-text-lines";
    // The instance's name and host, when it names itself: the file's comment.
    QString name {};
    QString host {};
};

// The bridge's traffic as a pcapng file that Wireshark and tshark open:
// every datagram in and out, and every command and answer on a TCP
// connection, on one interface, with the controller's address and port, and every block of bytes written to and read from the serial
// line on another, each with its time and direction. Failures, line changes,
// refused datagrams and connections that open and close are packets of no
// bytes with a comment saying what happened. The file is rotated by size as a RotatingFile; a new file (and
// each start) begins with its own header, so that every file opens alone.
class TrafficCapture : public BatchFile {
    Q_OBJECT
public:
    TrafficCapture(QString path, CaptureEnds ends, qint64 maxBytes = kDefaultMaxBytes, int files = kDefaultFiles);

private:
    void AppendRecord(const TrafficEvent& event, QByteArrayView bytes, QByteArray& out) override;

    CaptureEnds ends_;
};

}  // namespace quillon

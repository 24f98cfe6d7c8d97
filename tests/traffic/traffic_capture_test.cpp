/*
 * Writes batches of events with TrafficCapture and reads the pcapng files back with tshark and
 * capinfos, so both tools must be installed. Ends supplies the bridge's own side, its listening
 * address and serial line, while each event brings the controller's side. Start opens the file and
 * writes its header, Write appends packets and rotates by size, and the stopped signal carries the
 * message when capturing ends on an error. Each test works in its fixture's temporary folder,
 * except the full disk one, which writes to /dev/full.
 */
#include "traffic/traffic_capture.h"

#include "tests/support/tshark.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quillon::test {
namespace {

using Kind = TrafficEvent::Kind;

constexpr Peer kController {0x7f000002, 5000};  // 127.0.0.2
constexpr Peer kStranger {0x7f000003, 6000};  // 127.0.0.3
// Ends in odd microseconds so that a loss of precision would show in the frame times.
constexpr qint64 kStartUs = 1765900000123456;

// Sets no name, host or dissectors; tests that need them change the returned copy. Only the line's
// port is given, so its other settings keep their defaults, which show as 9600 8N1.
CaptureEnds Ends()
{
    return {
        .listenAddress = Peer::Mapped(0x7f000001), .listenPort = 7777, .line = {.port = QStringLiteral("/dev/ttyS9")}};
}

// Every test gets a new folder, deleted with the fixture, so no file of one test is rotated or
// read by another.
class CaptureFile : public ::testing::Test {
protected:
    QString Path(const QString& name = QStringLiteral("traffic.pcapng")) const { return dir.filePath(name); }
    QTemporaryDir dir;
};

// Every kind of event as tshark shows it: the datagrams on the network's
// interface with both ends, the line's bytes on the line's, each in its
// direction, and what has no bytes told in a comment.
TEST_F(CaptureFile, TsharkReadsEveryKindOfEventWithItsEndsAndDirection)
{
    TrafficBatch batch;
    // Takes the event by value to stamp it with a time counted from kStartUs.
    const auto add = [&batch](TrafficEvent event, qint64 atUs) {
        event.usSinceEpoch = kStartUs + atUs;
        batch.Add(event);
    };
    add({.kind = Kind::DatagramReceived, .peer = kController, .bytes = "ID?\r"}, 0);
    add({.kind = Kind::CommandWritten, .bytes = "ID?\r", .commandId = 1}, 10);
    add({.kind = Kind::LineRead, .bytes = "!QU"}, 400);
    add({.kind = Kind::LineRead, .bytes = "ILLON\r"}, 500);
    add({.kind = Kind::AnswerSent, .peer = kController, .bytes = "!QUILLON\r\r", .commandId = 1}, 520);
    // Leaves no packet: ten events are added, and the rows expected below are nine.
    add({.kind = Kind::AnswerNowhereToGo, .bytes = "!LATE\r\r"}, 600);
    add({.kind = Kind::DatagramRefused, .peer = kStranger}, 700);
    add({.kind = Kind::DatagramReceived, .peer = Peer::Console(), .bytes = "V?\r"}, 800);
    add({.kind = Kind::Failure, .text = QStringLiteral("Write timed out: 0 of 3 bytes sent")}, 900);
    add({.kind = Kind::SerialLine,
         .text = QStringLiteral("/dev/ttyS9"),
         .reason = QStringLiteral("no such device"),
         .lineState = SerialLineState::Lost},
        1000);

    TrafficCapture capture(Path(), Ends());
    // Attached before Start so that a failure to open would be counted too.
    QSignalSpy stopped(&capture, &TrafficCapture::stopped);
    capture.Start();
    capture.Write(batch);
    EXPECT_EQ(stopped.count(), 0);

    const std::string udp = "udp 127.0.0.1:7777";
    const std::string line = "/dev/ttyS9";
    const std::string kNone = "<MISSING>";  // what tshark prints for a packet of no bytes
    // Each row gives interface, direction (1 in, 0 out), source and port, destination and port,
    // bytes in hex, and comment. The two line reads stay two packets: 215155 is "!QU" and
    // 494c4c4f4e0d is "ILLON\r". The refused datagram keeps its ends but has no bytes, and the
    // console's has bytes but no ends.
    const std::vector<CapturedRow> expected {
        {udp, "1", "127.0.0.2", "5000", "127.0.0.1", "7777", "49443f0d", ""},
        {line, "0", "", "", "", "", "49443f0d", ""},
        {line, "1", "", "", "", "", "215155", ""},
        {line, "1", "", "", "", "", "494c4c4f4e0d", ""},
        {udp, "0", "127.0.0.1", "7777", "127.0.0.2", "5000", "215155494c4c4f4e0d0d", ""},
        {udp, "1", "127.0.0.3", "6000", "127.0.0.1", "7777", kNone, "refused: the sender is not on the allow list"},
        {udp, "1", "", "", "", "", "563f0d", "from the monitor's console"},
        {line, "", "", "", "", "", kNone, "Write timed out: 0 of 3 bytes sent"},
        {line, "", "", "", "", "", kNone, "lost /dev/ttyS9: no such device"},
    };
    // The capture is still open here, so packets must have reached the file by the time Write
    // returns.
    const std::vector<CapturedRow> rows = CapturedFields(Path(), kPacketFields);
    // Must hold before the loop, which indexes expected by the rows read.
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i], expected[i]) << "packet " << i + 1;

    const std::vector<CapturedRow> times =
        CapturedFields(Path(),
                       {QStringLiteral("frame.time_epoch"), QStringLiteral("frame.interface_description"),
                        QStringLiteral("frame.protocols"), QStringLiteral("_ws.col.Protocol")});
    // kStartUs, 1765900000123456 microseconds, in seconds with tshark's nine decimals.
    EXPECT_EQ(times.front(),
              (CapturedRow {"1765900000.123456000", "datagrams to and from controllers", "exported_pdu:data-text-lines",
                            "UDP"}));
    EXPECT_EQ(times.at(1).at(1), "serial line /dev/ttyS9 9600 8N1");
    EXPECT_EQ(times.at(1).at(3), "Serial");
    // Masks out the owner's read and write bits; whatever is left, for group, others or execution,
    // must be nothing.
    EXPECT_EQ(QFileInfo(Path()).permissions()
                  & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
              QFileDevice::Permissions());
}

// Modbus is dissected by Wireshark's own Modbus dissectors: Modbus/UDP on
// the network, RTU frames on the line.
TEST_F(CaptureFile, ModbusIsDissectedByWiresharksModbusDissectors)
{
    CaptureEnds ends = Ends();
    // These are the names Wireshark registers its dissectors under; one applies to each interface.
    ends.datagramDissector = "mbudp";
    ends.lineDissector = "mbrtu";
    TrafficBatch batch;
    // Transaction 0007, protocol 0000, length 0006, then unit 01, function 03 and its four data
    // bytes, which gives trans_id 7 and func_code 3 below.
    batch.Add({.kind = Kind::DatagramReceived,
               .usSinceEpoch = kStartUs,
               .peer = kController,
               .bytes = QByteArray::fromHex("00070000000601030000000a")});
    // Unit 01, then 0x83, which is function 3 with the exception bit 0x80 set, then exception code
    // 02; hence 1, 3 and 2 in the second row.
    batch.Add({.kind = Kind::LineRead, .usSinceEpoch = kStartUs + 1, .bytes = QByteArray::fromHex("0183028401")});
    TrafficCapture capture(Path(), ends);
    capture.Start();
    capture.Write(batch);
    const std::vector<CapturedRow> rows =
        CapturedFields(Path(),
                       {QStringLiteral("mbtcp.trans_id"), QStringLiteral("mbrtu.unit_id"),
                        QStringLiteral("modbus.func_code"), QStringLiteral("modbus.exception_code")});
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows[0], (CapturedRow {"7", "", "3", ""}));
    EXPECT_EQ(rows[1], (CapturedRow {"", "1", "3", "2"}));
}

// A controller on IPv6 is shown with IPv6 ends, beside one on IPv4 in the
// same file; an instance that listens on every address of both families
// names its interface so.
TEST_F(CaptureFile, EachControllerIsShownInItsOwnFamily)
{
    CaptureEnds ends = Ends();
    ends.listenAddress = Peer::Address {};
    const Peer ipv6 {Peer::Address {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x07}, 5001};
    TrafficBatch batch;
    batch.Add({.kind = Kind::DatagramReceived, .usSinceEpoch = kStartUs, .peer = ipv6, .bytes = "A\r"});
    batch.Add({.kind = Kind::AnswerSent, .usSinceEpoch = kStartUs + 1, .peer = ipv6, .bytes = "!A\r\r"});
    batch.Add({.kind = Kind::DatagramReceived, .usSinceEpoch = kStartUs + 2, .peer = kController, .bytes = "B\r"});
    TrafficCapture capture(Path(), ends);
    capture.Start();
    capture.Write(batch);
    const std::vector<CapturedRow> rows =
        CapturedFields(Path(),
                       {QStringLiteral("frame.interface_name"), QStringLiteral("exported_pdu.ipv6_src"),
                        QStringLiteral("exported_pdu.ipv6_dst"), QStringLiteral("exported_pdu.ipv4_src"),
                        QStringLiteral("exported_pdu.ipv4_dst"), QStringLiteral("exported_pdu.src_port")});
    ASSERT_EQ(rows.size(), 3U);
    EXPECT_EQ(rows[0], (CapturedRow {"udp [::]:7777", "2001:db8::7", "::", "", "", "5001"}));
    // An answer swaps the ends, so the source port is the bridge's 7777.
    EXPECT_EQ(rows[1], (CapturedRow {"udp [::]:7777", "::", "2001:db8::7", "", "", "7777"}));
    EXPECT_EQ(rows[2], (CapturedRow {"udp [::]:7777", "", "", "127.0.0.2", "0.0.0.0", "5000"}));
}

// Pads the number to four digits, 7 becoming "0007\r", so that all these packets take the same
// room in a file. The rotation test counts on that.
TrafficBatch Datagram(int number)
{
    TrafficBatch batch;
    batch.Add({.kind = Kind::DatagramReceived,
               .usSinceEpoch = kStartUs + number,
               .peer = kController,
               .bytes = QByteArray::number(number).rightJustified(4, '0') + '\r'});
    return batch;
}

// The datagram numbers in a file, in order.
std::vector<std::string> Numbers(const QString& path)
{
    // tshark prints the payload in hex: 303030370d decodes to "0007\r", and chopped(1) drops the
    // carriage return.
    std::vector<std::string> numbers;
    for (const CapturedRow& row : CapturedFields(path, {QStringLiteral("exported_pdu.exported_pdu")}))
        numbers.push_back(QByteArray::fromHex(QByteArray::fromStdString(row.front())).chopped(1).toStdString());
    return numbers;
}

// Every file opens alone, with its own header; the oldest fall off, and
// each start begins a file of its own.
// An instance that names itself says so in the file's own comment, as
// Wireshark's capture properties and capinfos show it; a plain start's file
// has none.
TEST_F(CaptureFile, TheInstancesNameIsTheFilesComment)
{
    // Returns the text after "Capture comment:", which is 16 characters long, or an empty string
    // if capinfos prints no such line.
    const auto comment = [](const QString& path) {
        QProcess capinfos;
        capinfos.start(QStringLiteral("capinfos"), {path});
        EXPECT_TRUE(capinfos.waitForFinished(30000) && capinfos.exitCode() == 0)
            << capinfos.readAllStandardError().toStdString();
        for (const QByteArray& line : capinfos.readAllStandardOutput().split('\n')) {
            if (line.startsWith("Capture comment:"))
                return line.mid(16).trimmed().toStdString();
        }
        return std::string();
    };
    CaptureEnds named = Ends();
    named.name = QStringLiteral("lab3-ttyS9");
    named.host = QStringLiteral("lab3");
    {
        // Nothing is written to either capture, so the comment has to come from the header that
        // Start writes. The block closes both files before capinfos reads them.
        TrafficCapture capture(Path(QStringLiteral("named.pcapng")), named);
        capture.Start();
        TrafficCapture plain(Path(), Ends());
        plain.Start();
    }
    EXPECT_EQ(comment(Path(QStringLiteral("named.pcapng"))), "Quillon lab3-ttyS9 on lab3");
    EXPECT_EQ(comment(Path()), "");
}

TEST_F(CaptureFile, RotatesBySizeEachFileReadableAlone)
{
    {
        // Measures a file of one header and two packets; that size becomes the limit below, so a
        // third packet always needs a new file.
        TrafficCapture probe(Path(QStringLiteral("probe.pcapng")), Ends());
        probe.Start();
        probe.Write(Datagram(0));
        probe.Write(Datagram(1));
    }
    const qint64 twoPackets = QFileInfo(Path(QStringLiteral("probe.pcapng"))).size();
    {
        // Three files are kept, the current one included. Seven datagrams split as 0-1, 2-3, 4-5
        // and 6, so the first pair falls off. Start is not called here: Write opens the file
        // itself.
        TrafficCapture capture(Path(), Ends(), twoPackets, 3);
        for (int i = 0; i < 7; ++i)
            capture.Write(Datagram(i));
    }
    EXPECT_EQ(Numbers(Path()), (std::vector<std::string> {"0006"}));
    EXPECT_EQ(Numbers(Path(QStringLiteral("traffic.pcapng.1"))), (std::vector<std::string> {"0004", "0005"}));
    EXPECT_EQ(Numbers(Path(QStringLiteral("traffic.pcapng.2"))), (std::vector<std::string> {"0002", "0003"}));
    EXPECT_FALSE(QFile::exists(Path(QStringLiteral("traffic.pcapng.3"))));

    // The current file holds only 0006 and has room for another packet, yet the new start moves it
    // to .1 instead of appending, unlike the traffic log.
    TrafficCapture restarted(Path(), Ends(), twoPackets, 3);
    restarted.Start();
    restarted.Write(Datagram(7));
    EXPECT_EQ(Numbers(Path()), (std::vector<std::string> {"0007"}));
    EXPECT_EQ(Numbers(Path(QStringLiteral("traffic.pcapng.1"))), (std::vector<std::string> {"0006"}));
    // Goes over every file in the folder, so rotated files are checked as well as the current one.
    for (const QString& name : QDir(dir.path()).entryList(QDir::Files))
        EXPECT_EQ(QFileInfo(Path(name)).permissions() & (QFile::ReadGroup | QFile::ReadOther),
                  QFileDevice::Permissions())
            << name.toStdString();
}

// /dev/full can be opened, but writing to it fails for lack of space. The message is compared only
// up to "cannot be", which leaves open at which step the failure showed, and the second Write must
// not tell it again.
TEST_F(CaptureFile, FullDiskIsToldOnceAndCapturingStops)
{
    TrafficCapture capture(QStringLiteral("/dev/full"), Ends());
    QSignalSpy stopped(&capture, &TrafficCapture::stopped);
    capture.Start();
    capture.Write(Datagram(1));
    capture.Write(Datagram(2));
    ASSERT_EQ(stopped.count(), 1);
    const QString message = stopped.front().front().toString();
    EXPECT_TRUE(message.startsWith(QStringLiteral("The capture /dev/full cannot be "))) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("the bridge runs on"))) << message.toStdString();
}

}  // namespace
}  // namespace quillon::test

/*
 * Checks the mDNS announcements of one instance in both directions: AnnouncedServices turns facts
 * into service records, and StatusFromRecords turns a record's text entries back into a status
 * object. Facts() supplies a baseline with a UDP and a TCP listener, and the tests change only the
 * fields they are about. The table covers which types and ports come out. The separate tests cover
 * reading back, records to be ignored and the byte limit on one entry.
 */
#include "fleet/mdns_records.h"

#include "tests/support/named_row.h"

#include <gtest/gtest.h>

namespace quillon::test {
namespace {

AnnouncedFacts Facts()
{
    AnnouncedFacts facts;
    facts.name = "lab3-ttyUSB0";
    facts.host = "lab3";
    facts.dialect = "bang";
    facts.line = "9600 8N1";
    facts.device = "/dev/ttyUSB0";
    facts.udpPort = 7777;
    facts.tcpPort = 4000;
    return facts;
}

// Reduces the services to "type port" strings, so that one list comparison checks types, ports and
// their order.
QStringList Types(const QList<AnnouncedService>& services)
{
    QStringList types;
    for (const AnnouncedService& service : services)
        types.append(QStringLiteral("%1 %2").arg(QString::fromLatin1(service.type)).arg(service.port));
    return types;
}

struct ServicesCase : NamedRow {
    AnnouncedFacts facts;
    QStringList types;
    QByteArray stack;  // the TCP record's gensiostack; empty without one
};

class AnnouncedServicesTable : public ::testing::TestWithParam<ServicesCase> {};

TEST_P(AnnouncedServicesTable, OneForEachListenerUnderTheTypeClientsBrowse)
{
    const ServicesCase& row = GetParam();
    const QList<AnnouncedService> services = AnnouncedServices(row.facts);
    EXPECT_EQ(Types(services), row.types);
    for (const AnnouncedService& service : services) {
        EXPECT_TRUE(service.txt.contains("provider=quillon")) << service.type.toStdString();
        EXPECT_TRUE(service.txt.contains("port=" + QByteArray::number(service.port)));
        // txt is a list and contains() compares whole entries, so "gensiostack=tcp" does not match
        // "gensiostack=telnet(rfc2217),tcp". Comparing with the type also demands that the
        // _quillon._udp and _mbap._tcp records lack the entry.
        EXPECT_EQ(service.txt.contains("gensiostack=" + row.stack),
                  service.type == "_iostream._tcp" || service.type == "_serial._tcp");
    }
}

// Applies the change to a fresh baseline, so one row cannot affect another.
AnnouncedFacts With(auto change)
{
    AnnouncedFacts facts = Facts();
    change(facts);
    return facts;
}

// A port of -1 stands for a listener that is off and yields no record. With the modbus-tcp dialect
// the one listener on 502 is announced twice, as _iostream._tcp and as _mbap._tcp, while a tcpType
// replaces _iostream._tcp instead of adding a record.
INSTANTIATE_TEST_SUITE_P(
    Listeners, AnnouncedServicesTable,
    ::testing::Values(
        ServicesCase {{"UdpAndTcp"}, Facts(), {"_quillon._udp 7777", "_iostream._tcp 4000"}, "tcp"},
        ServicesCase {{"UdpOff"}, With([](AnnouncedFacts& f) { f.udpPort = -1; }), {"_iostream._tcp 4000"}, "tcp"},
        ServicesCase {{"UdpOnly"}, With([](AnnouncedFacts& f) { f.tcpPort = -1; }), {"_quillon._udp 7777"}, {}},
        ServicesCase {{"RemoteSerialPort"},
                      With([](AnnouncedFacts& f) { f.rfc2217 = true; }),
                      {"_quillon._udp 7777", "_iostream._tcp 4000"},
                      "telnet(rfc2217),tcp"},
        ServicesCase {{"ModbusTcpTwice"},
                      With([](AnnouncedFacts& f) {
                          f.dialect = "modbus-tcp";
                          f.udpPort = -1;
                          f.tcpPort = 502;
                      }),
                      {"_iostream._tcp 502", "_mbap._tcp 502"},
                      "tcp"},
        ServicesCase {{"TypeOfTheUsersOwn"},
                      With([](AnnouncedFacts& f) { f.tcpType = "_serial._tcp"; }),
                      {"_quillon._udp 7777", "_serial._tcp 4000"},
                      "tcp"}),
    kRowName);

TEST(MdnsRecords, ABrowserReadsBackWhatWasAnnounced)
{
    AnnouncedFacts facts = Facts();
    facts.vendorId = "0403";
    facts.productId = "6001";
    facts.serialNumber = "A12345";
    const QList<AnnouncedService> services = AnnouncedServices(facts);
    // Stops the test before the indexing below if a record is missing. The TCP record comes
    // second, after the UDP one.
    ASSERT_EQ(services.size(), 2);
    EXPECT_TRUE(services[1].txt.contains("devicetype=serialusb"));
    EXPECT_TRUE(services[1].txt.contains("idVendor=0403"));
    EXPECT_TRUE(services[1].txt.contains("serial=A12345"));
    for (const AnnouncedService& service : services) {
        const QJsonObject status = StatusFromRecords(service.txt);
        EXPECT_EQ(status["name"].toString(), "lab3-ttyUSB0");
        EXPECT_EQ(status["host"].toString(), "lab3");
        EXPECT_EQ(status["protocol"].toString(), "bang");
        EXPECT_EQ(status["udp"]["port"].toInt(), 7777) << "any one record tells the whole instance";
        EXPECT_EQ(status["tcp"]["port"].toInt(), 4000);
        EXPECT_EQ(status["line"]["state"].toString(), "9600 8N1");
        EXPECT_EQ(status["line"]["port"].toString(), "/dev/ttyUSB0");
    }
}

TEST(MdnsRecords, OthersAnnouncementsAreNotQuillons)
{
    EXPECT_TRUE(
        StatusFromRecords({"provider=ser2net", "devicetype=serialusb", "gensiostack=telnet(rfc2217),tcp"}).isEmpty());
    EXPECT_TRUE(StatusFromRecords({}).isEmpty());
    EXPECT_TRUE(StatusFromRecords({"provider=quillon"}).isEmpty()) << "no name to list it by";
    // A port that is not a number costs only its own key: the name is still read here, and udp is
    // left out below.
    EXPECT_TRUE(StatusFromRecords({"PROVIDER=quillon", "name=x", "udp=seven"}).contains("name"))
        << "keys are told without regard to case";
    EXPECT_FALSE(StatusFromRecords({"provider=quillon", "name=x", "udp=seven"}).contains("udp"));
}

// Returns the device entry of the first record, or an empty array if it has none. front() needs at
// least one service, which the ports in Facts() provide.
QByteArray DeviceRecord(const QString& device)
{
    AnnouncedFacts facts = Facts();
    facts.device = device;
    const QList<AnnouncedService> services = AnnouncedServices(facts);
    for (const QByteArray& entry : services.front().txt) {
        if (entry.startsWith("device="))
            return entry;
    }
    return {};
}

TEST(MdnsRecords, ARecordStaysWithinItsTwoHundredAndFiftyFiveBytesWithoutCuttingACharacter)
{
    // "device=" and one byte, then two-byte characters: the bound falls
    // inside the 124th.
    const QByteArray cut = DeviceRecord(u'x' + QString(130, QChar(0xe9)));
    // 7 bytes of "device=", 1 for the x and 123 * 2 make 254; the next character would take bytes
    // 255 and 256.
    EXPECT_EQ(cut.size(), 254) << "up to the last whole character before the bound";
    // Half a character decodes to a replacement character, which encodes to other bytes, so the
    // round trip would not match.
    EXPECT_EQ(QString::fromUtf8(cut).toUtf8(), cut) << "a character cut in two";
    // Without the x, 7 + 124 * 2 is exactly 255.
    EXPECT_EQ(DeviceRecord(QString(130, QChar(0xe9))).size(), 255) << "a character that ends at the bound stays";
    EXPECT_EQ(DeviceRecord(QStringLiteral("/dev/ttyUSB0")), "device=/dev/ttyUSB0");
}

}  // namespace
}  // namespace quillon::test

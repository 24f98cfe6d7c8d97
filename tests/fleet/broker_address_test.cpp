/*
 * Runs BrokerAddress::Parse over a table of URLs and compares what ToString makes of the result; a
 * URL that is refused counts as the empty string.
 */
#include "fleet/broker_address.h"

#include "tests/support/named_row.h"

#include <gtest/gtest.h>

namespace quillon::test {
namespace {

struct AddressCase : NamedRow {
    const char* url;
    const char* meant;  // as BrokerAddress::ToString gives it back; empty: refused
};

class BrokerUrl : public ::testing::TestWithParam<AddressCase> {};

TEST_P(BrokerUrl, NamesAHostAndPortOrIsRefused)
{
    const AddressCase& row = GetParam();
    const std::optional<BrokerAddress> address = BrokerAddress::Parse(QString::fromUtf8(row.url));
    // A refusal and an address are told apart by the empty string alone, so one comparison serves
    // both kinds of row.
    EXPECT_EQ(address ? address->ToString().toStdString() : std::string(), row.meant);
}

// A missing port is filled in by scheme, 1883 for mqtt and 8883 for mqtts; the scheme comes back
// in lower case and a lone slash at the end is dropped. Refused are ports past 65535, other
// schemes, and whatever a host and port cannot hold: a path, a query, credentials. An IPv6 host
// needs brackets, for in ::1:1884 nothing marks where the address ends and the port begins.
INSTANTIATE_TEST_SUITE_P(Urls, BrokerUrl,
                         ::testing::Values(AddressCase {{"PlainTakesItsPort"}, "mqtt://broker", "mqtt://broker:1883"},
                                           AddressCase {{"TlsTakesItsPort"},
                                                        "mqtts://broker.example.net",
                                                        "mqtts://broker.example.net:8883"},
                                           AddressCase {{"APortGiven"}, "mqtt://10.0.0.5:1884", "mqtt://10.0.0.5:1884"},
                                           AddressCase {{"ASlashAtTheEnd"}, "MQTT://broker/", "mqtt://broker:1883"},
                                           AddressCase {{"Ipv6InBrackets"}, "mqtt://[::1]:1884", "mqtt://[::1]:1884"},
                                           AddressCase {{"Ipv6WithoutBrackets"}, "mqtt://::1:1884", ""},
                                           AddressCase {{"NoScheme"}, "broker:1883", ""},
                                           AddressCase {{"WebSockets"}, "ws://broker", ""},
                                           AddressCase {{"NoHost"}, "mqtt://:1883", ""},
                                           AddressCase {{"PortPastTheLast"}, "mqtt://broker:65536", ""},
                                           AddressCase {{"ATopicInThePath"}, "mqtt://broker/quillon", ""},
                                           AddressCase {{"CredentialsInTheUrl"}, "mqtt://user:pw@broker", ""},
                                           AddressCase {{"AQuery"}, "mqtt://broker?x=1", ""}),
                         kRowName);

}  // namespace
}  // namespace quillon::test

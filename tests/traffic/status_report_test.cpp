#include "traffic/status_report.h"

#include "tests/support/named_row.h"

#include <gtest/gtest.h>

namespace quillon::test {
namespace {

struct TcpCase : NamedRow {
    int tcpPort;
    int connections;
    QString line;  // the status's tcp line; empty: none
};

class TcpLine : public ::testing::TestWithParam<TcpCase> {};

// The tcp line says where controllers connect and how many are connected,
// in words that fit the count; a connection dialled without a port of its
// own is not shown as a port called "off".
TEST_P(TcpLine, SaysWhereAndHowMany)
{
    BridgeReport report;
    report.tcpPort = GetParam().tcpPort;
    report.status.connections = GetParam().connections;
    const QString text = StatusReportText(report, LineSettings {}, ListeningOn {.address = "0.0.0.0", .port = 7777});
    const QStringList lines = text.split(u'\n');
    const auto tcp = std::find_if(lines.begin(), lines.end(), [](const QString& l) { return l.startsWith("tcp:"); });
    EXPECT_EQ(tcp == lines.end() ? QString() : *tcp, GetParam().line) << text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Reports, TcpLine,
    ::testing::Values(TcpCase {{"NoTcp"}, -1, 0, {}},
                      TcpCase {{"PortNoneConnected"}, 4000, 0, "tcp: 0.0.0.0:4000, 0 connections open"},
                      TcpCase {{"PortOneConnected"}, 4000, 1, "tcp: 0.0.0.0:4000, 1 connection open"},
                      TcpCase {{"OnlyDialled"}, -1, 1, "tcp: no port, 1 connection open (dialled)"}),
    kRowName);

}  // namespace
}  // namespace quillon::test

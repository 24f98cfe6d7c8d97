// The built program speaking other dialects than "!" … CR to the device
// simulator, as a user starts it with --protocol.
#include "tests/support/device_simulator.h"
#include "tests/support/headless_test.h"
#include "tests/support/udp_client.h"

#include <gtest/gtest.h>

namespace quillon::test {
namespace {

class Dialects : public HeadlessProgramTest {
protected:
    QStringList Arguments(const DeviceSimulator& device, const QStringList& more) const
    {
        return HeadlessProgramTest::Arguments(device.Path(), more);
    }
};

// An SCPI-like instrument: commands end at LF, answers are lines ending in
// CR LF and come back as they came.
TEST_F(Dialects, LinesGoThroughTheirLineFeedAndComeBackWhole)
{
    DeviceSimulator device({"--lines"});
    HeadlessQuillon program(Arguments(device, {"--protocol", "lines"}));
    ASSERT_TRUE(program.WaitForLine(QStringLiteral("opened "))) << program.Said();
    controller.Send("MEAS:VOLT?\nIGNORED", port);
    EXPECT_EQ(controller.Next(), QByteArray("MEAS:VOLT?\r\n"));
    controller.Send("NO LINE FEED\r", port);
    controller.Send("*IDN?\n", port);
    EXPECT_EQ(controller.Next(), QByteArray("*IDN?\r\n"));
    // The device reports what it read on a pipe of its own, which may lag
    // behind its answer.
    ASSERT_TRUE(device.WaitForReceived(17)) << device.Received().toStdString();
    EXPECT_EQ(device.Received(), QByteArray("MEAS:VOLT?\n*IDN?\n"));
}

// A device without a terminator: the datagram goes byte for byte, and the
// answer ends when the line falls silent.
TEST_F(Dialects, RawDatagramsGoWholeAndAnswersEndInSilence)
{
    DeviceSimulator device;
    HeadlessQuillon program(Arguments(device, {"--protocol", "raw"}));
    ASSERT_TRUE(program.WaitForLine(QStringLiteral("opened "))) << program.Said();
    const QByteArray datagram("A\0B\rC", 5);
    controller.Send(datagram, port);
    EXPECT_EQ(controller.Next(), QByteArray("!A\0B\r", 5));
    ASSERT_TRUE(device.WaitForReceived(datagram.size()));
    EXPECT_EQ(device.Received(), datagram);
}

struct WholeRow {
    const char* name;
    QStringList options;
    QByteArray datagram;
};

// Datagrams far past the 2,048 bytes older stacks cut to, up to the largest
// IPv4 carries, each written to the device whole in its dialect, zero bytes
// and all once the user has set the command's end.
TEST_F(Dialects, EveryDatagramReachesTheDeviceWholeUpToTheLargestUdpCarries)
{
    const QByteArray binary("\x01\x00\x0d\x00\xff\x0a\x21", 7);
    const std::vector<WholeRow> rows = {
        {"bang, 3000 bytes", {}, QByteArray(2999, 'A') + '\r'},
        {"bang, the largest", {}, QByteArray(65506, 'A') + '\r'},
        {"lines", {"--protocol", "lines"}, QByteArray(4999, 'L') + '\n'},
        {"raw, the largest", {"--protocol", "raw"}, QByteArray(65507, 'R')},
        {"bang with --command-end none", {"--command-end", "none"}, binary},
        {"bang with its own command end", {"--command-end", "\\n"}, binary.first(6)},
    };
    for (const WholeRow& row : rows) {
        SCOPED_TRACE(row.name);
        DeviceSimulator device({"--silent"});
        HeadlessQuillon program(Arguments(device, row.options));
        ASSERT_TRUE(program.WaitForLine(QStringLiteral("opened "))) << program.Said();
        controller.Send(row.datagram, port);
        ASSERT_TRUE(device.WaitForReceived(row.datagram.size())) << device.Received().size() << " bytes arrived";
        EXPECT_EQ(device.Received(), row.datagram);
    }
}

TEST_F(Dialects, AFramingThatCanNeverEndAnAnswerIsRefusedAtStart)
{
    HeadlessQuillon program({"--headless", "--answer-end", "none", "--answer-gap", "off"});
    EXPECT_EQ(program.WaitForExit(), 2);
    ASSERT_EQ(program.Lines().size(), 1) << program.Said();
    EXPECT_TRUE(program.Lines().front().contains(QStringLiteral("nothing would ever end an answer")));
}

}  // namespace
}  // namespace quillon::test

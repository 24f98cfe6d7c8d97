// Who holds the line as a remote serial port, on the forwarding's fakes: a
// client holding it gets what the line receives, every other controller is
// refused and told who holds it, and nothing the device sent one holder
// reaches the next, in any dialect.
#include "forwarding/line_hold.h"
#include "forwarding/modbus_rtu.h"
#include "tests/forwarding/fake_ports.h"
#include "tests/support/named_row.h"

#include <gtest/gtest.h>

namespace quillon::test {
namespace {

class RecordingHolder : public LineHolder {
public:
    QByteArray received;
    void FromLine(QByteArrayView bytes) override { received.append(bytes); }
};

class CountingLine : public HeldLine {
public:
    int givenBack = 0;
    void GiveBack() override { ++givenBack; }
};

const Peer kClient {0x0a000007, 40000, 3};
const Peer kController = PeerAt("10.0.0.5", 5000);

struct Held : FakeBridge {
    CountingLine line;
    RecordingHolder holder;
    LineHold hold {forwarding, line, events};

    void Command(const QByteArray& datagram, const Peer& from = kController) { hold.Command(datagram, from); }
    void LineReceives(const QByteArray& bytes)
    {
        hold.FromLine(bytes);
        Silence();
    }
    QByteArray SentTo(const Peer& peer) const
    {
        QByteArray all;
        for (const SentDatagram& sent : endpoint.sent) {
            if (sent.to == peer)
                all.append(sent.data);
        }
        return all;
    }
};

TEST(LineHold, TheHolderGetsTheLineAndEveryOtherControllerIsRefusedUntilItLeaves)
{
    Held bridge;
    bridge.hold.Take(kClient, QStringLiteral("bench"), bridge.holder);
    EXPECT_EQ(bridge.hold.Holder(), QStringLiteral("bench (10.0.0.7:40000/tcp)"));

    for (const Peer& other : {kController, Peer::Console(), Peer::Broker(), Peer {0x0a000008, 40001, 4}}) {
        bridge.Command("ID?\r", other);
        EXPECT_TRUE(bridge.serial.written.isEmpty()) << other.ToString().toStdString();
        ASSERT_FALSE(bridge.events.failures.isEmpty());
        EXPECT_EQ(bridge.events.failures.back(),
                  QStringLiteral("Command from %1 refused, nothing written: bench (10.0.0.7:40000/tcp) holds the "
                                 "line (RFC 2217)")
                      .arg(other.ToString()));
    }
    bridge.LineReceives("!ANSWER\r");
    EXPECT_EQ(bridge.holder.received, QByteArray("!ANSWER\r"));
    EXPECT_TRUE(bridge.endpoint.sent.empty());
    EXPECT_EQ(bridge.line.givenBack, 0);

    EXPECT_FALSE(bridge.hold.Leave(Peer {0x0a000008, 40001, 4})) << "only the holder gives the line back";
    EXPECT_TRUE(bridge.hold.Leave(kClient));
    EXPECT_EQ(bridge.line.givenBack, 1);
    EXPECT_FALSE(bridge.hold.Held());
    bridge.Command("ID?\r");
    EXPECT_EQ(bridge.serial.written, QByteArray("ID?\r"));
    bridge.LineReceives("!ID\r");
    EXPECT_EQ(bridge.SentTo(kController), QByteArray("!ID\r\r"));
}

TEST(LineHold, AClientAskingForAHeldLineIsRefusedOrTakesItOverAndTheHolderIsNamed)
{
    Held bridge;
    const Peer newcomer {0x0a000008, 40001, 4};
    EXPECT_EQ(bridge.hold.Arriving(newcomer, {}, false).kind, LineHold::Arrival::Kind::Holds);
    bridge.hold.Take(kClient, {}, bridge.holder);

    const LineHold::Arrival refused = bridge.hold.Arriving(newcomer, QStringLiteral("lab"), false);
    EXPECT_EQ(refused.kind, LineHold::Arrival::Kind::Refused);
    EXPECT_EQ(refused.why,
              QStringLiteral("Connection of lab (10.0.0.8:40001/tcp) refused: 10.0.0.7:40000/tcp holds "
                             "the line (RFC 2217)"));
    const LineHold::Arrival displacing = bridge.hold.Arriving(newcomer, {}, true);
    EXPECT_EQ(displacing.kind, LineHold::Arrival::Kind::Displaces);
    EXPECT_EQ(displacing.why,
              QStringLiteral("Connection of 10.0.0.7:40000/tcp closed: 10.0.0.8:40001/tcp takes the "
                             "line (--tcp-kick-oldest)"));
}

// What the device had begun to say before a client took the line, and what
// it said to the client after, are no one else's: with the rest coming
// after the client left, a controller would get them glued to its answer.
struct ChangeOfHands : NamedRow {
    const char* dialect;
    QByteArray command;  // the controller's, before and after
    QByteArray begun;  // the device's, cut short as the client takes the line
    QByteArray toHolder;  // the device's to the client
    QByteArray rest;  // the device's after the client left, ending what came before
    QByteArray answer;  // the device's answer to the controller's next command
    QByteArray heard;  // all the controller hears
};

class LineChangesHands : public ::testing::TestWithParam<ChangeOfHands> {};

TEST_P(LineChangesHands, NothingTheDeviceSentBeforeOrToTheHolderReachesTheNextController)
{
    const ChangeOfHands& row = GetParam();
    Held bridge;
    bridge.Speak(row.dialect);
    bridge.Command(row.command);
    bridge.hold.FromLine(row.begun);  // no silence: the answer is cut short

    bridge.hold.Take(kClient, {}, bridge.holder);
    bridge.LineReceives(row.toHolder);
    EXPECT_EQ(bridge.holder.received, row.toHolder);
    ASSERT_TRUE(bridge.hold.Leave(kClient));

    bridge.LineReceives(row.rest);
    bridge.Command(row.command);
    bridge.LineReceives(row.answer);
    EXPECT_EQ(bridge.SentTo(kController).toHex(' '), row.heard.toHex(' '));
}

QByteArray ReadRequest()
{
    return modbus::WithCrc(QByteArray::fromHex("010300000001"));
}

QByteArray ReadAnswer(const char* registerHex)
{
    return modbus::WithCrc(QByteArray::fromHex("010302") + QByteArray::fromHex(registerHex));
}

INSTANTIATE_TEST_SUITE_P(
    Dialects, LineChangesHands,
    ::testing::Values(
        // A bang answer needs no "!" of its own: the end of the one cut short
        // is an answer by itself, and its start is not glued to it.
        ChangeOfHands {{"Bang"}, "bang", "ID?\r", "!PAR", "!HELD\xfe\xff", "TIAL\r", "!ID\r", "!TIAL\r\r!ID\r\r"},
        // A line has no start: its end alone is a line of its own.
        ChangeOfHands {{"Lines"}, "lines", "ID?\n", "PAR", "HELD", "TIAL\n", "ID\n", "TIAL\nID\n"},
        ChangeOfHands {{"ModbusRtu"},
                       "modbus-rtu",
                       ReadRequest(),
                       ReadAnswer("1234").first(3),
                       ReadAnswer("5678").first(4),
                       ReadAnswer("1234").sliced(3),
                       ReadAnswer("9abc"),
                       ReadAnswer("9abc")}),
    kRowName);

}  // namespace
}  // namespace quillon::test

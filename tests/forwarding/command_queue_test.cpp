/*
 * Plays scripted events into a forwarding wired to fakes and checks that one command at a time is
 * on the line and that each answer goes to the peer that asked. Each table row is a list of steps
 * plus the bytes, datagrams and failures expected once they have all run. No real port or clock
 * takes part: time runs out, writes stall and the line drops only where a step says so. A separate
 * test follows the command ids that tie answers to commands.
 */
#include "tests/forwarding/fake_ports.h"
#include "tests/support/named_row.h"

#include <gtest/gtest.h>

namespace quillon::test {
namespace {

const Peer kA = PeerAt("10.0.0.1", 1001);
const Peer kB = PeerAt("10.0.0.2", 1002);
const Peer kC = PeerAt("10.0.0.3", 1003);

// One scripted event. The peer matters for Datagram alone and the bytes for Datagram and Device;
// the other kinds leave both at their defaults.
struct Step {
    enum Kind { Datagram, Device, Timeout, Unplug, Hold, Release, WriteTimeout, LostWhileHeld, Replug } kind;
    Peer from {};
    QByteArray bytes {};
};

Step From(Peer from, QByteArray datagram)
{
    return {Step::Datagram, from, std::move(datagram)};
}
// Step::Device is scoped to Step, so this function can share its name and keep the rows short.
Step Device(QByteArray bytes)
{
    return {Step::Device, {}, std::move(bytes)};
}
const Step kTimeout {Step::Timeout};
const Step kUnplug {Step::Unplug};
const Step kReplug {Step::Replug};
const Step kHold {Step::Hold};
const Step kRelease {Step::Release};
const Step kWriteTimeout {Step::WriteTimeout};
const Step kLostWhileHeld {Step::LostWhileHeld};

struct QueueCase : NamedRow {
    std::vector<Step> steps;
    // Only what the line took: a command still held, or one whose write failed, must not appear
    // here.
    QByteArray atDevice;
    // In sending order. The device's closing CR is kept and another follows it, so "!ra\r" is
    // expected as "!ra\r\r".
    std::vector<SentDatagram> sent;
    QStringList failures;
};

class OneAtATime : public ::testing::TestWithParam<QueueCase> {};

// Runs the steps as the bridge would, the timer's expiry included; a failure
// is recorded where the bridge would report it.
TEST_P(OneAtATime, OneCommandOnTheLineAndEachAnswerToItsAsker)
{
    FakeBridge bridge;
    // The 1000 here is the one spelled out in the expected timeout messages, so they change
    // together.
    bridge.OneAtATime(1000);
    for (const Step& step : GetParam().steps) {
        switch (step.kind) {
        case Step::Datagram: bridge.Receive(step.bytes, step.from); break;
        case Step::Device: bridge.DeviceSends(step.bytes); break;
        case Step::Timeout:
            // TimeOut() reports an expiry whether or not the timer runs, so without this check a
            // row could pass on a timeout that could not happen. A failed ASSERT also leaves the
            // test before the comparisons below.
            ASSERT_TRUE(bridge.timer.running) << "no command was waiting for an answer";
            bridge.TimeOut();
            break;
        // Only the flag changes; the forwarding learns of it when its next write is refused with
        // "Port Not Open".
        case Step::Unplug: bridge.serial.open = false; break;
        case Step::Replug: bridge.serial.open = true; break;
        case Step::Hold: bridge.serial.held = true; break;
        case Step::Release: bridge.Release(); break;
        case Step::WriteTimeout:
            // The wait for an answer starts when the line takes the command, not when the write is
            // queued. This step needs a held write before it, as the fake takes the front of its
            // queue unchecked.
            ASSERT_FALSE(bridge.timer.running) << "the answer was awaited before the line took the command";
            bridge.FirstWriteTimesOut();
            break;
        case Step::LostWhileHeld:
            bridge.LineLostWhileHeld(QStringLiteral("ReadFile function failed (Error: 5)"));
            break;
        }
    }
    EXPECT_EQ(bridge.serial.written, GetParam().atDevice);
    EXPECT_EQ(bridge.endpoint.sent, GetParam().sent);
    EXPECT_EQ(bridge.events.failures, GetParam().failures);
}

std::vector<Step> Overflow()
{
    std::vector<Step> steps {From(kA, "first\r")};
    // The <= sends one command more than the queue holds. With a limit of 256, w0 to w255 wait
    // behind "first" and w256 is refused.
    for (std::size_t i = 0; i <= kMaxWaitingCommands; ++i)
        steps.push_back(From(kB, "w" + QByteArray::number(qulonglong(i)) + '\r'));
    // Answering "first" frees the line for w0 alone, hence "first\rw0\r" at the device.
    steps.push_back(Device("!1\r"));
    return steps;
}

const QString kTimedOut = QStringLiteral("No answer within 1000 ms; the next command was sent");
// With no command behind it, nothing was sent.
const QString kTimedOutAlone = QStringLiteral("No answer within 1000 ms");

// The rows use kC, or a sender whose command is still waiting, to tell the latest sender from the
// asker. In the late answer row, kA's command times out after kC sent "status", which has no CR
// and so queues nothing. "!late\r" then finds no command on the line and goes to kC, and kB's
// later command still gets its own answer.
INSTANTIATE_TEST_SUITE_P(
    Rules, OneAtATime,
    ::testing::Values(
        QueueCase {{"SecondWaitsForTheFirstAnswer"}, {From(kA, "a\r"), From(kB, "b\r")}, "a\r", {}, {}},
        QueueCase {
            {"EachAnswerToItsAsker"},
            {From(kA, "a\r"), From(kB, "b\r"), From(kA, "a2\r"), Device("!ra\r"), Device("!rb\r"), Device("!ra2\r")},
            "a\rb\ra2\r",
            {{kA, "!ra\r\r"}, {kB, "!rb\r\r"}, {kA, "!ra2\r\r"}},
            {}},
        QueueCase {{"AnswerSplitAcrossReads"},
                   {From(kA, "a\r"), From(kB, "b\r"), Device("!r"), Device("a\r!"), Device("rb"), Device("\r")},
                   "a\rb\r",
                   {{kA, "!ra\r\r"}, {kB, "!rb\r\r"}},
                   {}},
        QueueCase {{"NoCarriageReturnQueuesNothingYetMovesTheLatestSender"},
                   {From(kA, "a\r"), From(kC, "PING"), Device("!ra\r"), Device("!tick\r")},
                   "a\r",
                   {{kA, "!ra\r\r"}, {kC, "!tick\r\r"}},
                   {}},
        QueueCase {{"OutputWithNoCommandOnTheLineGoesToTheLatestSender"},
                   {From(kA, "a\r"), Device("!ra\r"), From(kB, "b\r"), Device("!rb\r"), Device("!unasked\r")},
                   "a\rb\r",
                   {{kA, "!ra\r\r"}, {kB, "!rb\r\r"}, {kB, "!unasked\r\r"}},
                   {}},
        QueueCase {{"TimeoutMovesTheQueueOn"},
                   {From(kA, "a\r"), From(kB, "b\r"), kTimeout, Device("!rb\r")},
                   "a\rb\r",
                   {{kB, "!rb\r\r"}},
                   {kTimedOut}},
        QueueCase {{"LateAnswerGoesToTheLatestSenderNotTheNextAsker"},
                   {From(kA, "a\r"), From(kC, "status"), kTimeout, Device("!late\r"), From(kB, "b\r"), Device("!rb\r")},
                   "a\rb\r",
                   {{kC, "!late\r\r"}, {kB, "!rb\r\r"}},
                   {kTimedOutAlone}},
        QueueCase {{"FullQueueRefusesOutLoud"},
                   Overflow(),
                   "first\rw0\r",
                   {{kA, "!1\r\r"}},
                   {QStringLiteral("Command refused: 256 commands are already waiting for the line")}},
        QueueCase {{"LostLineDropsTheWaitingCommandsOutLoud"},
                   {From(kA, "a\r"), From(kB, "b\r"), From(kC, "c\r"), kUnplug, kTimeout},
                   "a\r",
                   {},
                   {kTimedOut, QStringLiteral("Port Not Open (1 more waiting commands were dropped)")}},
        QueueCase {
            {"AfterAFailedWriteTheLineBackServesTheNextAskerAndNothingStaysOnTheLine"},
            {kUnplug, From(kA, "a\r"), kReplug, From(kB, "b\r"), Device("!rb\r"), From(kC, "c\r"), Device("!rc\r")},
            "b\rc\r",
            {{kB, "!rb\r\r"}, {kC, "!rc\r\r"}},
            {QStringLiteral("Port Not Open")}},
        QueueCase {
            {"HeldWriteIsNotAnsweredBeforeTheLineTakesIt"},
            {kHold, From(kA, "a\r"), From(kB, "b\r"), Device("!unasked\r"), kRelease, Device("!ra\r"), Device("!rb\r")},
            "a\rb\r",
            {{kB, "!unasked\r\r"}, {kA, "!ra\r\r"}, {kB, "!rb\r\r"}},
            {}},
        QueueCase {{"AnAnswerIsAwaitedOnceTheLineTookTheCommand"},
                   {kHold, From(kA, "a\r"), From(kB, "b\r"), kRelease, kTimeout, Device("!rb\r")},
                   "a\rb\r",
                   {{kB, "!rb\r\r"}},
                   {kTimedOut}},
        QueueCase {{"HeldWriteOutOfTimeCostsOnlyItsCommand"},
                   {kHold, From(kA, "a\r"), From(kB, "b\r"), kWriteTimeout, kRelease, Device("!rb\r")},
                   "b\r",
                   {{kB, "!rb\r\r"}},
                   {QStringLiteral("Write timed out: 0 of 2 bytes sent")}},
        QueueCase {{"LineLostWhileHeldDropsWhatWaitsOutLoud"},
                   {kHold, From(kA, "a\r"), From(kB, "b\r"), From(kC, "c\r"), kLostWhileHeld},
                   "",
                   {},
                   {QStringLiteral("ReadFile function failed (Error: 5) (2 more waiting commands were dropped)")}}),
    kRowName);

TEST(OneAtATimeEvents, EachAnswerNamesTheCommandItBelongsTo)
{
    FakeBridge bridge;
    bridge.OneAtATime(500);
    bridge.Receive("a\r", kA);
    bridge.Receive("b\r", kB);
    // The fake line takes "a\r" at once, so the wait has already begun while "b\r" is queued.
    EXPECT_TRUE(bridge.timer.running);
    EXPECT_EQ(bridge.timer.ms, 500);
    // This answer also puts "b\r" on the line, which is when its id is recorded.
    bridge.DeviceSends("!ra\r");
    bridge.DeviceSends("!rb\r");
    EXPECT_FALSE(bridge.timer.running) << "the timer runs on with nothing on the line";
    bridge.DeviceSends("!unasked\r");
    EXPECT_EQ(bridge.events.commandIds, (std::vector<quint64> {1, 2}));
    // Ids count from 1 in the order written; 0 marks output that came with no command on the line.
    EXPECT_EQ(bridge.events.answeredIds, (std::vector<quint64> {1, 2, 0}));
}

}  // namespace
}  // namespace quillon::test

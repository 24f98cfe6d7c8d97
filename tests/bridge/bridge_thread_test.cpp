/*
 * Runs a BridgeThread against a simulated serial device and UDP clients, and checks what its
 * observers are handed. Apply yields the UDP port in use, OpenLine then opens the serial line, and
 * Observe registers a callback together with a QObject whose thread it must run on. A datagram
 * sent to the port becomes a command on the line, and the device's reply goes back to the sender,
 * each step leaving a TrafficEvent. Those events can arrive later than the answer itself, so the
 * tests wait for counts before they compare contents.
 */
#include "bridge/bridge_thread.h"
#include "platform/failures.h"
#include "tests/support/device_simulator.h"
#include "tests/support/settings.h"
#include "tests/support/traffic_recorder.h"
#include "tests/support/udp_client.h"
#include "tests/support/wait.h"

#include <QThread>

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>

namespace quillon::test {
namespace {

// Apply and OpenLine give their results, and their exceptions, to the calling thread. The first
// bridge has to stay alive with its port bound while the second asks for the same one, or the
// second bind would succeed.
TEST(BridgeThread, StartUpCallsRunThereAndBringTheirFailuresBack)
{
    BridgeThread bridge;
    const int port = bridge.Apply(ConfigOn(OnPort(QStringLiteral("/dev/quillon-no-such-port"))));
    EXPECT_GT(port, 0);
    BridgeThread other;
    BridgeConfig taken = ConfigOn({});
    taken.udpPort = port;
    EXPECT_THROW(other.Apply(taken), UdpBindError);
    EXPECT_EQ(bridge.OpenLine(), ENOENT);
}

// Thousands of events cross from the bridge's thread to this one, in the
// batches of two observers: none is lost, reordered or torn, and every
// observer runs on its own thread.
TEST(BridgeThread, EveryEventReachesObserversOnAnotherThreadInOrder)
{
    DeviceSimulator device;
    BridgeThread bridge;
    const quint16 port = quint16(bridge.Apply(ConfigOn(OnPort(device.Path()))));
    bridge.OpenLine();
    TrafficRecorder traffic(bridge);
    TrafficEvents batched;
    bool batchesOnThisThread = true;
    bridge.Observe(TrafficDetail::Every, &traffic, [&](const TrafficBatch& batch) {
        batchesOnThisThread = batchesOnThisThread && QThread::currentThread() == traffic.thread();
        batched += batch.Events();
    });

    // One controller with many commands in flight: the answers all go to
    // it, and the bridge's thread is as busy as the kernel's buffers allow.
    constexpr int kRoundTrips = 2000;
    constexpr int kInFlight = 32;
    UdpClient controller;
    QByteArray commands;
    int sent = 0;
    for (int answered = 0; answered < kRoundTrips; ++answered) {
        // Keeps at most 32 commands unanswered. The first pass sends C0 to C31; once answer 0 is
        // in, 32 - 1 = 31 lets C32 go, and so on one for one. C1999 goes out when answered is
        // 1968, and the last 31 passes only receive.
        for (; sent < kRoundTrips && sent - answered < kInFlight; ++sent) {
            const QByteArray command = "C" + QByteArray::number(sent) + '\r';
            commands += command;
            controller.Send(command, port);
        }
        // The device puts ! before the command it got and the bridge appends one more CR, so C0
        // comes back as !C0, CR, CR.
        ASSERT_EQ(controller.Next(), "!C" + QByteArray::number(answered) + "\r\r");
    }
    ASSERT_TRUE(WaitFor([&] { return traffic.answers.size() == std::size_t(kRoundTrips); }))
        << traffic.answers.size() << " answers";
    EXPECT_EQ(traffic.commands, commands);
    ASSERT_EQ(traffic.datagrams.size(), std::size_t(kRoundTrips));
    for (std::size_t i = 0; i < traffic.answers.size(); ++i) {
        ASSERT_EQ(traffic.answers[i].first.port, controller.Port()) << "answer " << i;
        ASSERT_EQ(traffic.answers[i].second, "!C" + QByteArray::number(qsizetype(i)) + "\r\r");
    }

    // Each round trip leaves three events, datagram, command and answer, so 6000 are due. The line
    // was opened before Observe was called, and an event of another kind fails the switch below.
    ASSERT_TRUE(WaitFor([&] { return batched.size() == 3 * kRoundTrips; })) << batched.size() << " events batched";
    EXPECT_TRUE(batchesOnThisThread);
    QByteArray batchedCommands;
    QByteArray batchedDatagrams;
    std::vector<std::pair<Peer, QByteArray>> batchedAnswers;
    for (qsizetype i = 0; i < batched.size(); ++i) {
        const TrafficEvent& event = batched[i];
        if (i > 0) {
            // Equal stamps pass, since neighbouring events can fall in the same microsecond.
            ASSERT_GE(event.usSinceEpoch, batched[i - 1].usSinceEpoch) << "event " << i << " out of order";
        }
        switch (event.kind) {
        case TrafficEvent::Kind::DatagramReceived: batchedDatagrams += event.bytes; break;
        case TrafficEvent::Kind::CommandWritten: batchedCommands += event.bytes; break;
        case TrafficEvent::Kind::AnswerSent: batchedAnswers.emplace_back(event.peer, event.bytes); break;
        default: ADD_FAILURE() << "unexpected event of kind " << int(event.kind);
        }
    }
    EXPECT_EQ(batchedDatagrams, commands);
    EXPECT_EQ(batchedAnswers, traffic.answers);
    EXPECT_EQ(batchedCommands, commands);
    // The reads are compared as one run of bytes, so how they were split does not matter.
    QByteArray answersAsRead;
    for (const auto& [to, answer] : traffic.answers)
        answersAsRead += answer.chopped(1);  // without the CR the bridge adds
    EXPECT_EQ(traffic.lineReads, answersAsRead);
}

// Viewers come and go for as long as a service runs: once an observer is
// destroyed the bridge no longer copies events for it.
TEST(BridgeThread, ObserverThatGoesCostsTheBridgeNothingMore)
{
    BridgeThread bridge;
    bridge.Apply(ConfigOn({}));
    const qsizetype before = bridge.Observers();
    for (int i = 0; i < 10; ++i) {
        QObject viewer;
        bridge.Observe(TrafficDetail::Every, &viewer, [](const TrafficBatch&) {});
        // Each viewer dies at the end of its pass, so the count has to be back at the baseline
        // before the next one is counted; a registration left behind would make the second pass
        // read before + 2.
        EXPECT_EQ(bridge.Observers(), before + 1);
    }
    EXPECT_TRUE(WaitFor([&] { return bridge.Observers() == before; })) << bridge.Observers() << " observers";
}

// The window's view: per batch the latest datagram and the latest answer
// (every failure too, which the window's flood test counts); the headless
// log's: no traffic at all, only what it reports.
TEST(BridgeThread, LatestOnlyBatchesKeepTheLatestDatagramAndAnswer)
{
    DeviceSimulator device;
    BridgeThread bridge;
    const quint16 port = quint16(bridge.Apply(ConfigOn(OnPort(device.Path()))));
    bridge.OpenLine();
    std::vector<TrafficEvents> batches;
    QObject context;
    bridge.Observe(TrafficDetail::LatestOnly, &context,
                   [&](const TrafficBatch& batch) { batches.push_back(batch.Events()); });
    TrafficEvents reports;
    bridge.Observe(TrafficDetail::ReportsOnly, &context, [&](const TrafficBatch& batch) { reports += batch.Events(); });
    UdpClient controller;
    for (int i = 0; i < 300; ++i) {
        controller.Send("L" + QByteArray::number(i) + '\r', port);
        ASSERT_TRUE(controller.Next().has_value());
    }
    // Stopping closes the line, and the Closed event serves as an end mark: once it is in the
    // newest batch, the batches before it are all here and can be read without more waiting.
    bridge.Stop();
    ASSERT_TRUE(WaitFor([&] {
        return !batches.empty() && std::ranges::any_of(batches.back(), [](const TrafficEvent& event) {
            return event.kind == TrafficEvent::Kind::SerialLine && event.lineState == SerialLineState::Closed;
        });
    }));
    // Later batches overwrite earlier ones, so after the loop these hold the newest datagram and
    // answer of the whole run, number 299.
    QByteArray lastDatagram;
    QByteArray lastAnswer;
    for (const TrafficEvents& batch : batches) {
        const auto count = [&](TrafficEvent::Kind kind) {
            return std::count_if(batch.begin(), batch.end(), [&](const TrafficEvent& e) { return e.kind == kind; });
        };
        // Zero is allowed too: a batch may hold, say, the answer to a datagram that went out in
        // the batch before.
        EXPECT_LE(count(TrafficEvent::Kind::DatagramReceived), 1);
        EXPECT_LE(count(TrafficEvent::Kind::AnswerSent), 1);
        EXPECT_EQ(count(TrafficEvent::Kind::CommandWritten), 0);
        for (const TrafficEvent& event : batch) {
            if (event.kind == TrafficEvent::Kind::DatagramReceived)
                lastDatagram = event.bytes;
            if (event.kind == TrafficEvent::Kind::AnswerSent)
                lastAnswer = event.bytes;
        }
    }
    EXPECT_LT(batches.size(), 300U) << "a batch per round trip";
    ASSERT_TRUE(WaitFor([&] { return !reports.isEmpty(); }));
    ASSERT_EQ(reports.size(), 1) << "the traffic reached an observer of reports only";
    EXPECT_EQ(reports.front().lineState, SerialLineState::Closed);
    EXPECT_EQ(lastDatagram, QByteArray("L299\r"));
    EXPECT_EQ(lastAnswer, QByteArray("!L299\r\r"));
}

// A publisher of answers takes every answer, and of the datagrams only the
// broker's: its command's number says which answer is its own.
TEST(BridgeThread, AnswersBatchesHoldEveryAnswerAndOnlyTheBrokersDatagrams)
{
    DeviceSimulator device;
    BridgeThread bridge;
    const quint16 port = quint16(bridge.Apply(ConfigOn(OnPort(device.Path()))));
    bridge.OpenLine();
    TrafficEvents answers;
    QObject context;
    bridge.Observe(TrafficDetail::Answers, &context, [&](const TrafficBatch& batch) { answers += batch.Events(); });
    UdpClient controller;
    for (int i = 0; i < 20; ++i) {
        controller.Send("U" + QByteArray::number(i) + '\r', port);
        ASSERT_TRUE(controller.Next().has_value());
    }
    // All twenty controller answers must be in before the broker's command goes out; that is what
    // makes the broker's answer the last element read below.
    ASSERT_TRUE(WaitFor([&] { return answers.size() >= 20; }));
    bridge.SendFromBroker("B\r");
    ASSERT_TRUE(WaitFor([&] { return answers.size() >= 22; }));

    const auto count = [&](TrafficEvent::Kind kind) {
        return std::ranges::count_if(answers, [&](const TrafficEvent& e) { return e.kind == kind; });
    };
    EXPECT_EQ(count(TrafficEvent::Kind::AnswerSent), 21);
    EXPECT_EQ(count(TrafficEvent::Kind::CommandWritten), 0);
    ASSERT_EQ(count(TrafficEvent::Kind::DatagramReceived), 1);
    const TrafficEvent& asked = *std::ranges::find(answers, TrafficEvent::Kind::DatagramReceived, &TrafficEvent::kind);
    const TrafficEvent& answered = answers.back();
    EXPECT_EQ(asked.peer, Peer::Broker());
    EXPECT_EQ(answered.peer, Peer::Broker());
    EXPECT_EQ(answered.bytes, QByteArray("!B\r\r"));
    EXPECT_EQ(answered.commandId, asked.commandId) << "the broker's command is known by its number";
}

TEST(BridgeThread, EndsCleanlyWhileDatagramsAreStillArriving)
{
    DeviceSimulator device;
    UdpClient controller;
    for (int round = 0; round < 20; ++round) {
        // Held by pointer so the bridge can be destroyed at a chosen moment, while the recorder
        // that observes it is still alive.
        auto bridge = std::make_unique<BridgeThread>();
        const quint16 port = quint16(bridge->Apply(ConfigOn(OnPort(device.Path()))));
        bridge->OpenLine();
        TrafficRecorder traffic(*bridge);
        for (int i = 0; i < 200; ++i)
            controller.Send("F\r", port);
        // One datagram seen proves the bridge is at work; the rest of the 200 may still be under
        // way when it is destroyed.
        ASSERT_TRUE(WaitFor([&] { return !traffic.datagrams.empty(); })) << "round " << round;
        bridge.reset();
    }
    // Two bytes, F and CR, for each of the twenty rounds.
    EXPECT_TRUE(device.WaitForReceived(2 * 20));
}

}  // namespace
}  // namespace quillon::test

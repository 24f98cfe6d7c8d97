// Datagrams of any content from several controllers, checked against the
// rules a controller relies on: exactly the text through the first carriage
// return (and before any zero byte) reaches the device, each datagram and
// each command written is reported, and the next answer goes to the
// controller that sent the latest datagram. With one command on the line at
// a time, each answer goes to the sender of its command instead.
#include "tests/forwarding/fake_ports.h"
#include "tests/fuzz/fuzz_require.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <optional>

namespace {

using quillon::fuzz::Require;

using quillon::Peer;
using quillon::test::FakeBridge;

constexpr std::array<Peer, 4> kControllers {{
    {0x7f000001, 5000},
    {0x7f000001, 5001},
    {0x7f000002, 5000},
    {0x7f000003, 65535},
}};

// What the device must receive for `datagram`, worked out byte by byte.
QByteArray ExpectedCommand(const QByteArray& datagram)
{
    QByteArray command;
    for (const char byte : datagram) {
        if (byte == '\0')
            return {};
        command.append(byte);
        if (byte == '\r')
            return command;
    }
    return {};
}

// One command on the line at a time, checked against a queue of its own:
// the device gets the next command only once the one before is answered,
// each answer goes to its command's sender, a full queue refuses.
void CheckOneAtATime(FuzzedDataProvider& input)
{
    FakeBridge bridge;
    bridge.OneAtATime(1000);
    struct Command {
        QByteArray bytes;
        Peer from;
    };
    std::deque<Command> waiting;
    std::optional<Command> onLine;
    QByteArray expectedAtDevice;
    const auto moveOn = [&] {
        onLine.reset();
        if (!waiting.empty()) {
            onLine = waiting.front();
            waiting.pop_front();
            expectedAtDevice += onLine->bytes;
        }
    };
    while (input.remaining_bytes() > 0) {
        if (input.ConsumeIntegralInRange<int>(0, 3) == 0 && onLine) {
            bridge.DeviceSends("!OK\r");
            Require(bridge.endpoint.sent.back().to == onLine->from, "the answer goes to its command's sender");
            moveOn();
        } else {
            const Peer& from = kControllers[input.ConsumeIntegralInRange<size_t>(0, kControllers.size() - 1)];
            const std::string bytes = input.ConsumeRandomLengthString(64);
            const QByteArray datagram(bytes.data(), qsizetype(bytes.size()));
            const QByteArray command = ExpectedCommand(datagram);
            const bool refused = !command.isEmpty() && waiting.size() >= quillon::kMaxWaitingCommands;
            const qsizetype failuresBefore = bridge.events.failures.size();
            bridge.Receive(datagram, from);
            Require((bridge.events.failures.size() > failuresBefore) == refused,
                    refused ? "a full queue takes another command" : "a command is refused though the queue has room");
            if (!command.isEmpty() && !refused) {
                waiting.push_back({command, from});
                if (!onLine)
                    moveOn();
            }
        }
        Require(bridge.serial.written == expectedAtDevice, "only the command on the line reaches the device");
    }
    while (onLine) {
        bridge.DeviceSends("!OK\r");
        Require(bridge.endpoint.sent.back().to == onLine->from, "the answer goes to its command's sender");
        moveOn();
        Require(bridge.serial.written == expectedAtDevice, "the next command follows the answer");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    if (input.ConsumeBool()) {
        CheckOneAtATime(input);
        return 0;
    }
    FakeBridge bridge;
    QByteArray expectedAtDevice;
    std::optional<Peer> latest;
    while (input.remaining_bytes() > 0) {
        const Peer& from = kControllers[input.ConsumeIntegralInRange<size_t>(0, kControllers.size() - 1)];
        const std::string bytes = input.ConsumeRandomLengthString(2048);
        const QByteArray datagram(bytes.data(), qsizetype(bytes.size()));

        bridge.Receive(datagram, from);
        const QByteArray command = ExpectedCommand(datagram);
        expectedAtDevice += command;

        Require(bridge.serial.written == expectedAtDevice, "the device receives the text through the first CR");
        Require(bridge.events.lastDatagram == datagram, "the window is told of the datagram");
        Require(bridge.events.commands == expectedAtDevice, "every command written is reported");
        latest = from;
    }

    if (latest) {
        const auto answersBefore = bridge.endpoint.sent.size();
        bridge.DeviceSends("!OK\r");
        Require(bridge.endpoint.sent.size() == answersBefore + 1, "an answer is sent");
        Require(bridge.endpoint.sent.back().to == *latest, "the answer goes to the latest sender");
    }
    return 0;
}

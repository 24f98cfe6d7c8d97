// Datagrams of any content from several controllers, checked against the
// rules a controller relies on: exactly the text through the first carriage
// return (and before any zero byte) reaches the device, each datagram and
// each command written is reported, and the next answer goes to the
// controller that sent the latest datagram.
#include "tests/forwarding/fake_ports.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <optional>
#include <cstdlib>
#include <cstdio>

namespace {

using quillon::Peer;
using quillon::test::FakeBridge;

constexpr std::array<Peer, 4> kControllers {{
    {0x7f000001, 5000}, {0x7f000001, 5001}, {0x7f000002, 5000}, {0x7f000003, 65535},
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

void Require(bool holds, const char* rule)
{
    if (!holds) {
        std::fprintf(stderr, "broken: %s\n", rule);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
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

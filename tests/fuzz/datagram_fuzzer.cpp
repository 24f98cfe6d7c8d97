// Datagrams of any content from several controllers, checked against the
// rules a controller relies on: exactly the text through the first carriage
// return (and before any zero byte) reaches the device, the command line
// shows that text, and the next answer goes to the controller that sent the
// latest datagram.
#include "tests/forwarding/fake_ports.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstdio>

namespace {

using quillon::test::FakeBridge;

struct Controller {
    const char* host;
    int port;
};

constexpr std::array<Controller, 4> kControllers {{
    {"127.0.0.1", 5000}, {"127.0.0.1", 5001}, {"127.0.0.2", 5000}, {"127.0.0.3", 65535},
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
    while (input.remaining_bytes() > 0) {
        const Controller& from = kControllers[input.ConsumeIntegralInRange<size_t>(0, kControllers.size() - 1)];
        const std::string bytes = input.ConsumeRandomLengthString(2048);
        const QByteArray datagram(bytes.data(), qsizetype(bytes.size()));

        bridge.Receive(datagram, QString::fromLatin1(from.host), from.port);
        const QByteArray command = ExpectedCommand(datagram);
        expectedAtDevice += command;

        Require(bridge.serial.written == expectedAtDevice, "the device receives the text through the first CR");
        Require(bridge.view.command == command, "the command line shows what was written");
        Require(bridge.endpoint.host == QLatin1String(from.host) && bridge.endpoint.port == from.port,
                "the destination is the latest sender");
    }

    if (!bridge.endpoint.host.isEmpty()) {
        const auto answersBefore = bridge.endpoint.sent.size();
        bridge.DeviceSends("!OK\r");
        Require(bridge.endpoint.sent.size() == answersBefore + 1, "an answer is sent");
        Require(bridge.endpoint.sent.back().host == bridge.endpoint.host
                    && bridge.endpoint.sent.back().port == bridge.endpoint.port,
                "the answer goes to the latest sender");
    }
    return 0;
}

// Modbus/UDP requests of any content from several masters, with the units
// answering anything, in any pieces, and falling silent: a request whose
// header is not sound writes nothing; a sound one reaches the line as its
// unit, PDU and CRC, in the order the requests came; and nothing goes back
// to a master but answers to its own requests, each with the request's
// transaction id and a header that counts what follows it.
#include "forwarding/modbus_rtu.h"
#include "tests/forwarding/fake_ports.h"
#include "tests/fuzz/fuzz_require.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

namespace {

using quillon::fuzz::Require;

using quillon::Peer;
using quillon::test::FakeBridge;

constexpr std::array<Peer, 3> kMasters {{{0x7f000001, 5020}, {0x7f000001, 5021}, {0x7f000002, 502}}};

bool SoundHeader(const QByteArray& datagram)
{
    return datagram.size() >= 8 && datagram[2] == 0 && datagram[3] == 0
        && ((quint8(datagram[4]) << 8) | quint8(datagram[5])) == datagram.size() - 6;
}

quint16 TransactionOf(QByteArrayView datagram)
{
    return quint16((quint8(datagram[0]) << 8) | quint8(datagram[1]));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    FakeBridge bridge;
    bridge.Speak("modbus-udp");
    bridge.OneAtATime(1000);
    QByteArray sound;  // what the line must get, request by request
    std::map<quint64, std::multiset<quint16>> asked;  // by master, the transaction ids it sent
    while (input.remaining_bytes() > 0) {
        switch (input.ConsumeIntegralInRange<int>(0, 4)) {
        case 0:
        case 1: {
            const Peer& from = kMasters[input.ConsumeIntegralInRange<size_t>(0, kMasters.size() - 1)];
            const std::string bytes = input.ConsumeRandomLengthString(300);
            QByteArray datagram(bytes.data(), qsizetype(bytes.size()));
            if (input.ConsumeBool() && datagram.size() >= 8) {  // mostly sound headers, so the line is reached
                datagram[2] = datagram[3] = 0;
                datagram[4] = char((datagram.size() - 6) >> 8);
                datagram[5] = char((datagram.size() - 6) & 0xFF);
            }
            const QByteArray writtenBefore = bridge.serial.written;
            const qsizetype failuresBefore = bridge.events.failures.size();
            bridge.Receive(datagram, from);
            if (SoundHeader(datagram)) {
                sound += quillon::modbus::WithCrc(datagram.sliced(6));
                asked[quint64(from.Ipv4()) << 16 | from.port].insert(TransactionOf(datagram));
            } else {
                Require(bridge.serial.written == writtenBefore, "a request with an unsound header writes nothing");
                Require(bridge.events.failures.size() == failuresBefore + 1, "an unsound header is told");
            }
            break;
        }
        case 2: {
            const std::string chunk = input.ConsumeRandomLengthString(64);
            bridge.DeviceSends(QByteArray(chunk.data(), qsizetype(chunk.size())));
            break;
        }
        case 3: bridge.Silence(); break;
        case 4:
            if (bridge.timer.running)
                bridge.TimeOut();
            break;
        }
        Require(sound.startsWith(bridge.serial.written), "the line gets the sound requests' frames in order, whole");
    }
    for (const quillon::test::SentDatagram& answer : bridge.endpoint.sent) {
        const auto master = asked.find(quint64(answer.to.Ipv4()) << 16 | answer.to.port);
        Require(master != asked.end(), "nothing goes to a master that asked nothing");
        Require(answer.data.size() >= 8, "an answer has a header and a function code");
        Require(master->second.contains(TransactionOf(answer.data)),
                "an answer carries one of its master's transaction ids");
        Require(answer.data[2] == 0 && answer.data[3] == 0, "an answer's protocol id is 0");
        Require(((quint8(answer.data[4]) << 8) | quint8(answer.data[5])) == answer.data.size() - 6,
                "an answer's header counts what follows it");
    }
    return 0;
}

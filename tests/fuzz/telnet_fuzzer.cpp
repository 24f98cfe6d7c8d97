// A remote serial port's Telnet stream of any content, read whole and read
// in pieces cut anywhere: both tell the same data, negotiations and
// subnegotiations; no more data comes out than went in; every
// COM-PORT-OPTION command that parses is answered with a subnegotiation
// that reads back as its reply; and the client's side, fed the stream as
// a server's, passes on the same data and answers with commands only.
#include "forwarding/com_port_client.h"
#include "forwarding/com_port_option.h"
#include "forwarding/telnet_stream.h"
#include "tests/fuzz/fuzz_require.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using namespace quillon;
using fuzz::Require;

// Data is joined apart from the log because a cut may split one run of data over several calls,
// while negotiations and subnegotiations must come in the same order and number. Where data fell
// between them is not recorded.
class Told : public telnet::StreamSink {
public:
    std::string log;
    QByteArray data;
    std::vector<QByteArray> comPort;

    void Data(QByteArrayView bytes) override { data += bytes; }
    void Negotiation(quint8 verb, quint8 option) override
    {
        // Verb 251 with option 44 adds the three bytes 'n', 251, 44. The leading letter keeps a
        // negotiation distinct from a subnegotiation, which starts with 's'.
        log += 'n';
        log += char(verb);
        log += char(option);
    }
    void Subnegotiation(quint8 option, QByteArrayView payload) override
    {
        log += 's';
        log += char(option);
        log += payload.toByteArray().toStdString();
        if (option == telnet::kComPort)
            comPort.push_back(payload.toByteArray());
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider provider(data, size);
    const std::size_t cuts = provider.ConsumeIntegralInRange<std::size_t>(0, 8);
    // Up to eight lengths of 0 to 64 bytes, used for both the plain reader and the client. A
    // length of 0 feeds an empty view, which must change nothing.
    std::vector<std::size_t> pieces;
    for (std::size_t i = 0; i < cuts; ++i)
        pieces.push_back(provider.ConsumeIntegralInRange<std::size_t>(0, 64));
    const std::string rest = provider.ConsumeRemainingBytesAsString();
    const QByteArrayView stream(rest.data(), qsizetype(rest.size()));

    Told whole;
    telnet::StreamReader wholeReader;
    wholeReader.Feed(stream, whole);
    Require(whole.data.size() <= stream.size(), "no more data than came");

    Told split;
    telnet::StreamReader splitReader;
    qsizetype at = 0;
    for (const std::size_t piece : pieces) {
        // Cut down to what is left: with a stream of 10 bytes and pieces 7 and 64, the reader gets
        // 7, then 3, then an empty remainder.
        const qsizetype length = std::min<qsizetype>(qsizetype(piece), stream.size() - at);
        splitReader.Feed(stream.sliced(at, length), split);
        at += length;
    }
    splitReader.Feed(stream.sliced(at), split);
    Require(split.data == whole.data && split.log == whole.log, "the same wherever the stream is cut");

    QByteArray clientSent;
    QByteArray clientData;
    // The callbacks hold references to the two arrays, which are declared first so that they
    // outlive the client.
    ComPortClient client({.send = [&](QByteArrayView bytes) { clientSent += bytes; },
                          .data = [&](QByteArrayView bytes) { clientData += bytes; },
                          .told = [](const QString&) {},
                          .suspend = [](bool) {}});
    // Comes before any server bytes, and whatever the client sends on starting lands in
    // clientSent, so it is checked along with its answers.
    client.Start({});
    at = 0;
    for (const std::size_t piece : pieces) {
        const qsizetype length = std::min<qsizetype>(qsizetype(piece), stream.size() - at);
        client.FromServer(stream.sliced(at, length));
        at += length;
    }
    client.FromServer(stream.sliced(at));
    Require(clientData == whole.data, "the client passes on the server's data");
    Told answers;
    telnet::StreamReader answerReader;
    // Reading the client's output back as Telnet shows any stray byte outside a command as data.
    answerReader.Feed(clientSent, answers);
    Require(answers.data.isEmpty(), "the client answers a server with commands only");

    for (const QByteArray& payload : whole.comPort) {
        const std::optional<com_port::Request> request = com_port::ParseRequest(payload);
        // A signature carries text in RFC 2217, while the reply made below carries a number.
        if (!request || request->command == com_port::kSignature)
            continue;
        QByteArray reply;
        com_port::AppendReply(reply, request->command, request->number);
        Told read;
        telnet::StreamReader replyReader;
        replyReader.Feed(reply, read);
        // A byte of 255 in the number has to be doubled in the reply; left single, it would read
        // as the start of a command and spoil the subnegotiation. This check also makes the
        // front() below valid.
        Require(read.comPort.size() == 1 && read.data.isEmpty(), "a reply is one subnegotiation");
        Require(quint8(read.comPort.front()[0]) == request->command + com_port::kServerOffset,
                "a reply carries its command's code");
    }
    return 0;
}

// What a hostile browser or client can send the console: bytes of any kind
// in any pieces, read by the HTTP parser as the server reads them, and each
// request it gives routed with the console's sessions and sign-in in the
// loop. The console has a user whose password no input can hold, so no
// request may ever send a command, every answer carries the page's
// policy, and nothing crashes or grows without bound.
#include "shell/web/http_request_reader.h"
#include "shell/web/web_console.h"
#include "tests/fuzz/fuzz_require.h"

#include <QCoreApplication>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>

namespace {

using namespace quillon;
using fuzz::Require;

std::unique_ptr<QCoreApplication> MakeApplication()
{
    static int argc = 1;
    static char name[] = "http_fuzzer";
    static char* argv[] = {name, nullptr};
    return std::make_unique<QCoreApplication>(argc, argv);
}

struct Console {
    Console()
    {
        // Far longer than any input: no input holds it.
        const QByteArray password(300, 'k');
        WebUsers::Read users = WebUsers::Parse(WebUserLine("ada", WebRole::Operator, HashPassword(password)));
        Require(users.error.isEmpty(), "the users file is read");
        console = std::make_unique<WebConsole>(
            bridge, WebConsoleConfig {.address = QHostAddress::LocalHost,
                                      .users = users.users,
                                      .listening = std::make_shared<ListeningOn>()});
    }
    // Before the bridge's thread, whose loop needs it.
    std::unique_ptr<QCoreApplication> application = MakeApplication();
    BridgeThread bridge;
    std::unique_ptr<WebConsole> console;
};

Console& TheConsole()
{
    static Console* console = new Console;
    return *console;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Console& console = TheConsole();
    FuzzedDataProvider input(data, size);
    const HttpPeer peer {.address = QHostAddress(QStringLiteral("192.0.2.1"))};
    HttpRequestReader reader;
    while (input.remaining_bytes() > 0) {
        const std::string piece = input.ConsumeRandomLengthString(512);
        HttpRequestReader::State state = reader.Feed(QByteArrayView(piece.data(), qsizetype(piece.size())));
        while (state == HttpRequestReader::State::Ready) {
            const HttpRequest request = reader.Take();
            Require(request.body.size() <= qsizetype(HttpRequestReader::kMaxBodyBytes), "a body is within its bound");
            if (request.upgradeToWebSocket) {
                Require(console.console->RefusesWebSocket(request, peer).has_value(),
                        "no WebSocket opens without a session");
            } else {
                const HttpResponse response = console.console->Answer(request, peer);
                bool policy = false;
                for (const auto& [name, value] : response.headers)
                    policy = policy || (name == "Content-Security-Policy" && value.startsWith("default-src 'none'"));
                Require(policy, "every answer carries the page's policy");
                Require(response.status != 200 || !request.path.startsWith("/api/"),
                        "nothing behind sign-in is answered without a session");
            }
            state = reader.Feed({});
        }
        if (state == HttpRequestReader::State::Bad)
            break;
    }
    Require(console.bridge.Status().totals.commandsWritten == 0, "no command reaches the line");
    return 0;
}

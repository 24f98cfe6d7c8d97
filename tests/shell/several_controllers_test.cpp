// Four controllers talking at once to the built program, headless, with a
// device that takes 0 to 5 ms to answer each command.
#include "tests/support/device_simulator.h"
#include "tests/support/headless_quillon.h"
#include "tests/support/udp_client.h"
#include "tests/support/wait.h"

#include <QElapsedTimer>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <memory>

namespace quillon::test {
namespace {

constexpr int kControllers = 4;
constexpr int kInFlightEach = 8;  // 32 in all
constexpr int kCommandsEach = 150;
// An answer not back by then is counted lost and its slot freed.
constexpr qint64 kGiveUpMs = 1500;

struct Outcome {
    int answered = 0;
    int misrouted = 0;  // arrived at a controller that did not send the command
    int lost = 0;  // never reached the controller that sent it
    bool inOrder = true;  // each controller's commands reached the device in its order
};

Outcome RunFourControllers(const QStringList& mode)
{
    DeviceSimulator device({QStringLiteral("--delay-ms"), QStringLiteral("5")});
    const quint16 port = FreeUdpPort();
    HeadlessQuillon program(QStringList {"--headless", "--port", device.Path(), "--udp-port", QString::number(port)}
                            + mode);
    EXPECT_TRUE(program.WaitForLine(QStringLiteral("opened "))) << program.Said();

    std::array<std::unique_ptr<UdpClient>, kControllers> controllers;
    std::array<int, kControllers> next {};
    std::array<std::map<int, qint64>, kControllers> inFlight;  // command number -> when it was sent
    for (auto& controller : controllers)
        controller = std::make_unique<UdpClient>();
    const QRegularExpression answer(QStringLiteral("^!C(\\d)-(\\d+)\\r\\r$"));
    QElapsedTimer clock;
    clock.start();
    Outcome outcome;
    const auto done = [&] {
        for (int c = 0; c < kControllers; ++c) {
            if (next[c] < kCommandsEach || !inFlight[c].empty())
                return false;
        }
        return true;
    };
    while (!done() && clock.elapsed() < 60000) {
        for (int c = 0; c < kControllers; ++c) {
            while (next[c] < kCommandsEach && int(inFlight[c].size()) < kInFlightEach) {
                controllers[c]->Send("C" + QByteArray::number(c) + '-' + QByteArray::number(next[c]) + '\r', port);
                inFlight[c][next[c]++] = clock.elapsed();
            }
        }
        RunEventLoopFor(2);
        for (int c = 0; c < kControllers; ++c) {
            for (const QByteArray& datagram : controllers[c]->TakeArrived()) {
                const QRegularExpressionMatch match = answer.match(QString::fromLatin1(datagram));
                const int asker = match.hasMatch() ? match.captured(1).toInt() : -1;
                if (asker != c) {
                    ++outcome.misrouted;
                    continue;
                }
                if (inFlight[c].erase(match.captured(2).toInt()) == 1)
                    ++outcome.answered;
            }
            for (auto it = inFlight[c].begin(); it != inFlight[c].end();) {
                if (clock.elapsed() - it->second > kGiveUpMs) {
                    ++outcome.lost;
                    it = inFlight[c].erase(it);
                } else {
                    ++it;
                }
            }
        }
    }
    std::array<int, kControllers> lastSeen;
    lastSeen.fill(-1);
    for (const QByteArray& command : device.Received().split('\r')) {
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("^C(\\d)-(\\d+)$")).match(QString::fromLatin1(command));
        if (!match.hasMatch())
            continue;
        const int c = match.captured(1).toInt();
        const int number = match.captured(2).toInt();
        outcome.inOrder = outcome.inOrder && number > lastSeen[c];
        lastSeen[c] = number;
    }
    std::printf("%s: %d of %d answered to their asker, %d misrouted, %d lost, in %.1f s\n",
                mode.isEmpty() ? "default mode" : qPrintable(mode.join(u' ')), outcome.answered,
                kControllers * kCommandsEach, outcome.misrouted, outcome.lost, double(clock.elapsed()) / 1000);
    return outcome;
}

TEST(SeveralControllers, OneAtATimeEveryAnswerReachesItsAskerAndNoneIsLost)
{
    const Outcome outcome = RunFourControllers({"--one-at-a-time"});
    EXPECT_EQ(outcome.misrouted, 0);
    EXPECT_EQ(outcome.lost, 0);
    EXPECT_EQ(outcome.answered, kControllers * kCommandsEach);
    EXPECT_TRUE(outcome.inOrder);
}

// The figure the README's warning rests on; the default mode makes no
// promise here, so only the order at the device is held to.
TEST(SeveralControllers, DefaultModeSendsEachAnswerToTheLatestSender)
{
    const Outcome outcome = RunFourControllers({});
    EXPECT_TRUE(outcome.inOrder);
}

}  // namespace
}  // namespace quillon::test

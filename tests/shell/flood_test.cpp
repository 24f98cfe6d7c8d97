// The built program under load and through a lost device: floods of
// commands from several controllers, a flood while the port is closed, the
// device unplugged mid-answer and plugged back, and a long soak. Figures are
// printed for the record; only counts and bounds are checked.
#include "tests/support/controller_sockets.h"
#include "tests/support/device_simulator.h"
#include "tests/support/idle_cpu.h"
#include "tests/support/running_quillon.h"
#include "tests/support/udp_client.h"
#include "tests/support/wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace quillon::test {
namespace {

constexpr quint16 kCommandPort = 7777;
const QString kBoxTitle = QStringLiteral("Quillon");

// AddressSanitizer holds freed memory in quarantine on purpose, so resident
// memory grows with the work done; the bound holds for the regular build.
#ifdef QUILLON_SANITIZED
constexpr bool kMemoryIsMeaningful = false;
#else
constexpr bool kMemoryIsMeaningful = true;
#endif

QByteArray Command(int number)
{
    return 'C' + QByteArray::number(number) + '\r';
}

class Flood : public ::testing::Test {
protected:
    // Without the X server nothing below can run; RunningQuillon has said why.
    void SetUp() override { ASSERT_TRUE(program.Display().IsOpen()); }

    void Start(const DeviceSimulator& device, const QStringList& arguments = {})
    {
        window = program.StartAndAcceptSetup(device, arguments);
        ASSERT_NE(window, 0UL);
    }
    // The simulator reports what it received through a pipe that only the
    // event loop empties; a full pipe would stall the device.
    static void LetReportsIn() { QCoreApplication::processEvents(); }

    std::size_t ErrorBoxesOnScreen() { return program.Display().FindWindows(kBoxTitle).size(); }

    // kCommands from four controllers, 32 in flight, each answered once and
    // seen once at the device in each controller's order; `whileFlooding`
    // runs between receives with the number of commands settled so far.
    void FloodFromFourControllers(DeviceSimulator& device, const std::function<void(int)>& whileFlooding = {})
    {
        constexpr int kInFlight = 32;
        ControllerSockets controllers(4);
        const UdpSocketCounters before = CountersOfUdpPort(kCommandPort);

        std::vector<int> answers(kCommands, 0);
        int sent = 0;
        int settled = 0;  // answered or given up on
        int lost = 0;
        int strays = 0;
        QElapsedTimer elapsed;
        elapsed.start();
        while (settled < kCommands) {
            for (; sent < kCommands && sent - settled < kInFlight; ++sent)
                controllers.Send(sent % controllers.Count(), Command(sent), kCommandPort);
            // A wrong answer or a silence ends the flood at once: the rest
            // would only take the test's whole time to say the same.
            const std::vector<QByteArray> arrived = controllers.Receive(2000);
            if (arrived.empty()) {
                lost += sent - settled;
                ADD_FAILURE() << "no answer for 2 s after " << settled << " of " << kCommands << " commands";
                return;
            }
            for (const QByteArray& answer : arrived) {
                bool ok = answer.startsWith("!C") && answer.endsWith("\r\r");
                const int number = ok ? answer.mid(2, answer.size() - 4).toInt(&ok) : -1;
                if (!ok || number < 0 || number >= kCommands || answers[number]++ > 0) {
                    ++strays;
                    ADD_FAILURE() << "a wrong or repeated answer after " << settled << " commands: \""
                                  << QByteArray(answer).replace('\r', "\\r").toStdString() << '"';
                    return;
                }
                ++settled;
            }
            LetReportsIn();
            if (whileFlooding)
                whileFlooding(settled);
        }
        const double seconds = double(elapsed.elapsed()) / 1000.0;
        const UdpSocketCounters after = CountersOfUdpPort(kCommandPort);
        std::printf("%d commands from %d controllers in %.2f s (%.0f round trips/s): %d lost, %d stray, "
                    "%ld dropped by the kernel at port %d\n",
                    kCommands, controllers.Count(), seconds, kCommands / seconds, lost, strays,
                    after.drops - before.drops, kCommandPort);

        EXPECT_EQ(lost, 0);
        EXPECT_EQ(strays, 0);
        EXPECT_EQ(std::ranges::count(answers, 1), kCommands);

        // The device saw every command once, and each controller's in the order
        // it sent them.
        QByteArray everything;
        for (int i = 0; i < kCommands; ++i)
            everything += Command(i);
        ASSERT_TRUE(device.WaitForReceived(everything.size(), 10000));
        std::vector<int> seenAtDevice(kCommands, 0);
        std::vector<int> lastFrom(controllers.Count(), -1);
        int outOfOrder = 0;
        for (const QByteArray& command : device.Received().split('\r')) {
            if (command.isEmpty())
                continue;
            const int number = command.mid(1).toInt();
            ++seenAtDevice[number];
            int& last = lastFrom[number % controllers.Count()];
            outOfOrder += number < last;
            last = number;
        }
        EXPECT_EQ(std::ranges::count(seenAtDevice, 1), kCommands);
        EXPECT_EQ(outOfOrder, 0);
    }

    static constexpr int kCommands = 100000;

    RunningQuillon program;
    unsigned long window = 0;
};

TEST_F(Flood, HundredThousandCommandsFromFourControllersAreEachAnsweredOnce)
{
    DeviceSimulator device;
    Start(device);
    FloodFromFourControllers(device);
}

// The monitor's table takes every event and the log writes every line,
// while the window keeps repainting and memory stays bounded by the table.
TEST_F(Flood, HundredThousandCommandsWithTheMonitorOpenAndTheLogOn)
{
    // A little more than the monitor's refresh, which is twice a second in a
    // flood: every picture should find the counters changed.
    constexpr int kPictureSpacingMs = 600;
    DeviceSimulator device;
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("traffic.log"));
    Start(device, {QStringLiteral("--monitor"), QStringLiteral("--log"), log});
    const std::optional<unsigned long> monitor = program.WaitForWindow(QStringLiteral("Quillon traffic monitor"));
    ASSERT_TRUE(monitor.has_value());
    XDisplay& x = program.Display();
    const QRect counters = x.Geometry(*monitor).adjusted(0, 0, 0, -x.Geometry(*monitor).height() + 40);

    QImage lastPicture = x.Screenshot(counters);
    int pictures = 0;
    int changed = 0;
    long halfwayKiB = 0;
    QElapsedTimer sincePicture;
    sincePicture.start();
    FloodFromFourControllers(device, [&](int settled) {
        if (halfwayKiB == 0 && settled >= kCommands / 2)
            halfwayKiB = program.ResidentKiB();
        if (sincePicture.elapsed() < kPictureSpacingMs)
            return;
        sincePicture.restart();
        QImage picture = x.Screenshot(counters);
        ++pictures;
        changed += picture != lastPicture;
        lastPicture = std::move(picture);
    });
    const long endKiB = program.ResidentKiB();
    std::printf("with the monitor open and the log on: the counters repainted between %d of %d pictures %d ms "
                "apart; resident memory %ld KiB halfway, %ld KiB at the end\n",
                changed, pictures, kPictureSpacingMs, halfwayKiB, endKiB);
    EXPECT_GE(changed * 2, pictures) << "the monitor stopped repainting during the flood";
    if (kMemoryIsMeaningful) {
        EXPECT_LT(endKiB - halfwayKiB, 16 * 1024);
    }

    const auto answersLogged = [&] {
        qsizetype answers = 0;
        for (const QString& name : {log, log + ".1", log + ".2", log + ".3", log + ".4"}) {
            QFile file(name);
            if (file.open(QIODevice::ReadOnly))
                answers += file.readAll().count("\tanswer out\t");
        }
        return answers;
    };
    ASSERT_TRUE(WaitFor([&] { return answersLogged() >= kCommands; }, 10000)) << answersLogged() << " answers logged";
    EXPECT_EQ(answersLogged(), kCommands);
    RunningQuillon::Save(x.Screenshot(x.Geometry(*monitor)), "traffic-monitor-after-flood.png");
}

TEST_F(Flood, DeviceUnpluggedMidAnswerFloodWhileClosedAndTheDeviceComesBack)
{
    auto first = std::make_unique<DeviceSimulator>(
        QStringList {QStringLiteral("--mode"), QStringLiteral("paced"), QStringLiteral("--reply"), QString(400, u'y')});
    Start(*first);
    UdpClient controller;
    controller.Send("LONG?\r", kCommandPort);
    ASSERT_TRUE(first->WaitForReceived(6));
    const quint64 firstTerminal = RunningQuillon::DeviceNumber(first->Path());
    first.reset();  // unplugged while the answer is on its way

    ASSERT_TRUE(WaitFor([&] { return ErrorBoxesOnScreen() == 1; })) << "no error box";
    XDisplay& x = program.Display();
    RunningQuillon::Save(x.Screenshot(x.Geometry(*x.FindWindow(kBoxTitle))), "device-gone-box.png");
    ASSERT_TRUE(WaitFor([&] { return !program.HoldsDevice(firstTerminal); })) << "the port stayed open";

    const double share = CpuShareWhileIdle([this] { return program.CpuSeconds(); }, 2000);
    std::printf("share of a core used with the device gone: %.3f\n", share);
    EXPECT_LT(share, kIdleCpuShare);
    EXPECT_TRUE(controller.TakeArrived().empty()) << "a half answer was sent";

    constexpr int kDatagrams = 10000;
    constexpr int kBatch = 100;
    const UdpSocketCounters before = CountersOfUdpPort(kCommandPort);
    long lowestKiB = program.ResidentKiB();
    long highestKiB = lowestKiB;
    std::size_t mostBoxes = 0;
    for (int sent = 0; sent < kDatagrams; sent += kBatch) {
        for (int i = 0; i < kBatch; ++i)
            controller.Send(Command(sent + i), kCommandPort);
        ASSERT_TRUE(WaitFor([] { return CountersOfUdpPort(kCommandPort).queuedBytes == 0; }))
            << "the program stopped reading datagrams after " << sent << " of them";
        mostBoxes = std::max(mostBoxes, ErrorBoxesOnScreen());
        lowestKiB = std::min(lowestKiB, program.ResidentKiB());
        highestKiB = std::max(highestKiB, program.ResidentKiB());
    }
    const long drops = CountersOfUdpPort(kCommandPort).drops - before.drops;
    std::printf("%d datagrams with the port closed: resident memory %ld..%ld KiB, at most %zu box(es) on screen, "
                "%ld dropped by the kernel\n",
                kDatagrams, lowestKiB, highestKiB, mostBoxes, drops);
    EXPECT_EQ(mostBoxes, 1U);
    EXPECT_EQ(drops, 0);
    if (kMemoryIsMeaningful) {
        EXPECT_LT(highestKiB - lowestKiB, 8 * 1024);
    }

    // The failures wait behind the first box, collapsed into one.
    const unsigned long firstBox = *x.FindWindow(kBoxTitle);
    x.PressKey(firstBox, "Return");
    ASSERT_TRUE(WaitFor([&] { return x.FindWindow(kBoxTitle).value_or(firstBox) != firstBox; }))
        << "the waiting failures were not shown";
    EXPECT_EQ(ErrorBoxesOnScreen(), 1U);
    RunningQuillon::Save(x.Screenshot(x.Geometry(*x.FindWindow(kBoxTitle))), "port-not-open-box.png");

    DeviceSimulator second;
    ASSERT_TRUE(program.PlugIn(second));
    QElapsedTimer sinceProbe;
    bool answered = false;
    ASSERT_TRUE(WaitFor(
        [&] {
            if (!sinceProbe.isValid() || sinceProbe.elapsed() > 250) {
                controller.Send("BACK?\r", kCommandPort);
                sinceProbe.start();
            }
            for (const QByteArray& datagram : controller.TakeArrived())
                answered = answered || datagram == "!BACK?\r\r";
            return answered;
        },
        2 * kDefaultDeadlineMs))
        << "commands did not flow again after the device came back";
    // The device tells what it read on a pipe of its own, which may lag
    // behind its answer.
    EXPECT_TRUE(WaitFor([&] { return second.Received().endsWith("BACK?\r"); }));
}

TEST_F(Flood, FiftyThousandRoundTripsLoseNothingAndMemoryStaysFlat)
{
    constexpr int kRoundTrips = 50000;
    constexpr int kWarmUp = 5000;
    DeviceSimulator device;
    Start(device);
    ControllerSockets controller(1);
    int lost = 0;
    long warmKiB = 0;
    std::vector<long> residentKiB;
    QElapsedTimer elapsed;
    elapsed.start();
    for (int i = 0; i < kRoundTrips; ++i) {
        controller.Send(0, Command(i), kCommandPort);
        const std::vector<QByteArray> arrived = controller.Receive(2000);
        lost += arrived.size() != 1 || arrived.front() != '!' + Command(i) + '\r';
        if ((i + 1) % 10000 == 0)
            residentKiB.push_back(program.ResidentKiB());
        if (i + 1 == kWarmUp)
            warmKiB = program.ResidentKiB();
        LetReportsIn();
    }
    const double seconds = double(elapsed.elapsed()) / 1000.0;
    std::printf("%d round trips in a row in %.1f s: %d lost; resident memory after %d: %ld KiB, then every 10000:",
                kRoundTrips, seconds, lost, kWarmUp, warmKiB);
    for (const long kib : residentKiB)
        std::printf(" %ld", kib);
    std::printf(" KiB\n");

    EXPECT_EQ(lost, 0);
    if (kMemoryIsMeaningful) {
        EXPECT_LT(residentKiB.back() - warmKiB, 1024);
    }
}

}  // namespace
}  // namespace quillon::test

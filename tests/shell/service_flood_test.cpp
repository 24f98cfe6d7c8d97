// A service under a flood with everything an operator can turn on at once:
// the capture, a monitor attached through the control socket, and the
// status asked for again and again. None of it may cost a command, an
// answer or an event.
#include "shell/clients/attached_monitor.h"
#include "shell/clients/status_query.h"
#include "tests/support/controller_sockets.h"
#include "tests/support/device_simulator.h"
#include "tests/support/headless_quillon.h"
#include "tests/support/tshark.h"
#include "tests/support/wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cstdio>

namespace quillon::test {
namespace {

// Keeps up to 32 numbered commands in flight to the headless program through four sockets and
// checks that each number is answered exactly once. The same loop lets the attached monitor read
// its events and asks for the status about every 200 ms. After the flood the monitor's totals are
// compared with the number of commands. The program is then ended and its capture files are parsed
// block by block, so the same traffic is counted a second time from disk.
QByteArray Command(int number)
{
    return 'C' + QByteArray::number(number) + '\r';
}

// Packets in a capture file and its rotated ones, by interface (0: the
// network, 1: the line) and direction, read block by block.
struct CapturedCounts {
    // The second index is the packet's direction: 1 inbound, 2 outbound, 0 when no flags option
    // gives one.
    qint64 packets[2][3] = {};
    qint64 files = 0;
};

// Adds up all files whose names begin with the capture's, so flood.pcapng.1 counts with
// flood.pcapng. If none matches, every count stays zero and nothing fails here; the caller's
// expectations catch it.
CapturedCounts CountPackets(const QString& path)
{
    CapturedCounts counts;
    const QFileInfo capture(path);
    for (const QString& name : QDir(capture.path()).entryList({capture.fileName() + '*'}, QDir::Files)) {
        QFile file(QDir(capture.path()).filePath(name));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        ++counts.files;
        // Twelve bytes is the smallest block: type, length and the length repeated at the end.
        for (qsizetype at = 0; at + 12 <= bytes.size();) {
            const quint32 type = qFromLittleEndian<quint32>(bytes.constData() + at);
            const quint32 length = qFromLittleEndian<quint32>(bytes.constData() + at + 4);
            // A length below 12 must stop the walk: with zero, the position would never advance.
            if (length < 12 || at + length > bytes.size()) {
                ADD_FAILURE() << name.toStdString() << ": a torn block at " << at;
                break;
            }
            if (type == 6) {  // an enhanced packet: its interface, and its flags among the options
                const quint32 interface = qFromLittleEndian<quint32>(bytes.constData() + at + 8);
                const quint32 captured = qFromLittleEndian<quint32>(bytes.constData() + at + 20);
                // Options follow 28 bytes of fixed fields and the packet data, padded to four
                // bytes: 5 captured bytes take 8, so options start at 36.
                qsizetype option = at + 28 + ((captured + 3) & ~3u);
                quint32 direction = 0;
                // The last four bytes of the block repeat its length and are not an option.
                while (option + 4 <= at + length - 4) {
                    const quint16 code = qFromLittleEndian<quint16>(bytes.constData() + option);
                    const quint16 size = qFromLittleEndian<quint16>(bytes.constData() + option + 2);
                    if (code == 0)
                        break;
                    if (code == 2)
                        direction = qFromLittleEndian<quint32>(bytes.constData() + option + 4) & 3;
                    // Values are padded too, but the size field excludes the padding: a 5-byte
                    // value moves on by 4 + 8 = 12.
                    option += 4 + ((size + 3) & ~3);
                }
                if (interface < 2)
                    ++counts.packets[interface][direction];
            }
            at += length;
        }
    }
    return counts;
}

TEST(ServiceFlood, HundredThousandCommandsWithTheCaptureOnAMonitorAttachedAndTheStatusPolled)
{
    constexpr int kCommands = 100000;
    constexpr int kInFlight = 32;
    DeviceSimulator device;
    QTemporaryDir dir;
    const QString capture = dir.filePath(QStringLiteral("flood.pcapng"));
    const QString control = dir.filePath(QStringLiteral("control"));
    const quint16 port = FreeUdpPort();
    HeadlessQuillon program({"--headless", "--port", device.Path(), "--udp-port", QString::number(port), "--capture",
                             capture, "--control", control});
    ASSERT_TRUE(program.WaitForLine(QStringLiteral("opened "))) << program.Said();
    AttachedMonitor attached(control);
    // An empty string means that attaching succeeded.
    ASSERT_EQ(attached.Attach(), QString());
    ASSERT_TRUE(WaitFor([&] { return attached.Monitor() != nullptr; }));

    ControllerSockets controllers(4);
    std::vector<int> answers(kCommands, 0);
    int sent = 0;
    int answered = 0;
    int statuses = 0;
    QElapsedTimer elapsed;
    QElapsedTimer sinceStatus;
    elapsed.start();
    sinceStatus.start();
    while (answered < kCommands) {
        // Refills the window: 32 commands go out at first, then one more for each answer taken in.
        for (; sent < kCommands && sent - answered < kInFlight; ++sent)
            controllers.Send(sent % controllers.Count(), Command(sent), port);
        const std::vector<QByteArray> arrived = controllers.Receive(2000);
        ASSERT_FALSE(arrived.empty()) << "no answer for 2 s after " << answered << " of " << kCommands;
        for (const QByteArray& answer : arrived) {
            bool ok = answer.startsWith("!C") && answer.endsWith("\r\r");
            // For "!C42\r\r", six bytes long, this takes two bytes from offset 2 and gets 42. A
            // failed conversion clears ok.
            const int number = ok ? answer.mid(2, answer.size() - 4).toInt(&ok) : -1;
            // The range checks must come before the count, which is indexed by the number. The
            // count is 0 only for a first answer, so a repeat fails.
            ASSERT_TRUE(ok && number >= 0 && number < kCommands && answers[number]++ == 0)
                << "a wrong or repeated answer: " << QByteArray(answer).replace('\r', "\\r").toStdString();
            ++answered;
        }
        QCoreApplication::processEvents();  // the monitor reads its events
        if (sinceStatus.elapsed() >= 200) {
            sinceStatus.restart();
            // The second argument alternates, false first, so both ways of asking run under load.
            const StatusQuery status = AskStatus(control, statuses % 2 == 1);
            ASSERT_EQ(status.exitCode, 0) << status.output.toStdString();
            ++statuses;
        }
    }
    std::printf("%d commands in %.2f s with the capture on, a monitor attached and the status asked %d times\n",
                kCommands, double(elapsed.elapsed()) / 1000.0, statuses);

    // Every datagram, command and answer reached the monitor; none of the
    // monitor's own is missing for the table having let old rows go.
    const TrafficMonitor& monitor = *attached.Monitor();
    // Rows dropped from the table still count, so the sum does not depend on how many rows it
    // keeps.
    const auto shown = [&monitor] { return monitor.Model().rowCount() + monitor.Model().Dropped(); };
    // Three events per command make 300000. The wait ends at that number or above, and the
    // equality below then catches extra events.
    EXPECT_TRUE(WaitFor([&] { return shown() >= 3 * kCommands; }, 10000)) << shown() << " events shown";
    EXPECT_EQ(shown(), 3 * kCommands);
    EXPECT_EQ(monitor.Counters().Counts().answersSent, kCommands);
    EXPECT_EQ(program.CountLines(QStringLiteral("was dropped")), 0) << "the monitor fell behind";

    // The capture is read only after the program has exited, so it is no longer being written.
    program.Terminate();
    ASSERT_EQ(program.WaitForExit(), 0);
    const CapturedCounts counts = CountPackets(capture);
    EXPECT_EQ(counts.packets[0][1], kCommands) << "datagrams in";
    EXPECT_EQ(counts.packets[0][2], kCommands) << "answers out";
    EXPECT_EQ(counts.packets[1][2], kCommands) << "commands to the line";
    // One read from the line may hold part of an answer or several, so the number of blocks is not
    // tied to the number of commands.
    EXPECT_GE(counts.packets[1][1], 1) << "blocks from the line";
    // This also requires that the flood made the capture rotate at least once.
    EXPECT_FALSE(CapturedFields(capture + QStringLiteral(".1"), {QStringLiteral("frame.number")}).empty())
        << "a file rotated under load does not open";
    std::printf("the capture: %lld files, %lld blocks read from the line\n", counts.files,
                static_cast<long long>(counts.packets[1][1]));
}

}  // namespace
}  // namespace quillon::test

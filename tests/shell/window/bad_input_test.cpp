// What a user sees and what reaches each side when either side sends
// something odd: one row per kind of input, each followed by an ordinary
// command that must still be answered.
#include "tests/shell/window/main_window_fixture.h"
#include "tests/support/device_simulator.h"
#include "tests/support/named_row.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace quillon::test {
namespace {

// The device simulator answers a command by repeating it after an exclamation mark, so PROBE and
// its carriage return must come back to the controller as !PROBE and two carriage returns. No
// other row sends this text, so its answer marks the end of what an odd input caused.
const QByteArray kProbe = "PROBE\r";
const QByteArray kProbeAnswer = "!PROBE\r\r";

QByteArray Bytes(qsizetype count, char byte)
{
    return QByteArray(count, byte);
}

class BadInput : public MainWindowTest {
protected:
    // The device is built first because the scripted user needs its path before StartUp runs the
    // setup dialog. A port that fails to open adds a "message: " entry to dialogs.shown, so a list
    // holding just "setup" means the line is open.
    void Start(const QStringList& deviceOptions)
    {
        device.emplace(deviceOptions);
        UserPicks(device->Path());
        Create();
        form->StartUp();
        ASSERT_EQ(dialogs.shown, QStringList {QStringLiteral("setup")}) << "the port did not open";
    }

    // Everything that reaches the controller up to and including the answer
    // to the probe command.
    std::vector<QByteArray> ProbeAndCollect()
    {
        controller.Send(kProbe, Port());
        std::vector<QByteArray> arrived;
        // Datagrams are kept in arrival order until the probe's answer. Next returning nothing
        // also ends the loop, and the check below then fails.
        while (std::optional<QByteArray> next = controller.Next()) {
            arrived.push_back(*next);
            if (*next == kProbeAnswer)
                break;
        }
        // The empty test comes first because back() must not be called on an empty vector.
        EXPECT_FALSE(arrived.empty() || arrived.back() != kProbeAnswer) << "the probe was not answered";
        return arrived;
    }

    // Optional because the simulator's options come from the test row and are known only once
    // Start runs.
    std::optional<DeviceSimulator> device;
};

// The device should get atDevice, its carriage return included; an empty value means nothing is
// forwarded. The window shows that same carriage return as a line feed in commandLine.
struct DatagramRow : NamedRow {
    QByteArray datagram;
    QByteArray atDevice;
    QString commandLine;
};

class BadDatagram : public BadInput, public ::testing::WithParamInterface<DatagramRow> {};

TEST_P(BadDatagram, ReachesTheDeviceAsTheCutRulesSayAndTheBridgeGoesOn)
{
    const DatagramRow& row = GetParam();
    Start({});
    controller.Send(row.datagram, Port());
    // Some rows produce neither an answer nor device traffic, so the recorder's count is the sign
    // that the datagram was handled before the probe goes out.
    ASSERT_TRUE(WaitFor([&] { return traffic->datagrams.size() == 1; })) << "the datagram was not handled";
    EXPECT_TRUE(WaitFor([&] { return form->commandLine->text() == row.commandLine; }))
        << form->commandLine->text().left(40).toStdString();

    std::vector<QByteArray> expectedAnswers;
    // A forwarded command loses its carriage return and gains the answer's frame: GO and a
    // carriage return give !GO and two carriage returns. A dropped datagram adds no answer, so the
    // probe's must then be the first to arrive.
    if (!row.atDevice.isEmpty())
        expectedAnswers.push_back("!" + row.atDevice.chopped(1) + "\r\r");
    expectedAnswers.push_back(kProbeAnswer);
    EXPECT_EQ(ProbeAndCollect(), expectedAnswers);
    // Waiting for the total length and then comparing the whole content also catches bytes that
    // should have been cut. For the row with the early carriage return that is 3 + 6 = 9 bytes,
    // with none of the 65504 B's.
    ASSERT_TRUE(device->WaitForReceived(row.atDevice.size() + kProbe.size()));
    EXPECT_EQ(device->Received(), row.atDevice + kProbe);
    EXPECT_EQ(Boxes().Received(), 0);
}

// The cut falls after the first carriage return, and without one nothing is forwarded. Both long
// rows fill the largest IPv4 UDP payload: 3 + 65504 and 60000 + 1 + 5506 are each 65507 bytes. The
// zero-byte rows pass a length of 6 because a plain literal would end at the zero. A zero ahead of
// the carriage return drops the command, while one behind it is cut off with the tail.
INSTANTIATE_TEST_SUITE_P(
    Rows, BadDatagram,
    ::testing::Values(
        DatagramRow {{"Empty"}, "", "", ""}, DatagramRow {{"OneByteCarriageReturn"}, "\r", "\r", "\n"},
        DatagramRow {{"OneByteWithoutCarriageReturn"}, "A", "", ""},
        DatagramRow {
            {"Exactly2048Bytes"}, Bytes(2047, 'A') + '\r', Bytes(2047, 'A') + '\r', QString(2047, u'A') + u'\n'},
        DatagramRow {{"Over2048Whole"}, Bytes(2999, 'A') + '\r', Bytes(2999, 'A') + '\r', QString(2999, u'A') + u'\n'},
        DatagramRow {{"Largest65507WithEarlyCarriageReturn"}, "GO\r" + Bytes(65504, 'B'), "GO\r", "GO\n"},
        DatagramRow {{"LongWithLateCarriageReturn"},
                     Bytes(60000, 'A') + '\r' + Bytes(5506, 'C'),
                     Bytes(60000, 'A') + '\r',
                     QString(60000, u'A') + u'\n'},
        DatagramRow {{"BinaryBytes"}, "\x01\x7f\xfe\xff\r", "\x01\x7f\xfe\xff\r", QStringLiteral("\u0001\u007fюя\n")},
        DatagramRow {{"ZeroByteBeforeCarriageReturn"}, QByteArray("AB\0CD\r", 6), "", ""},
        DatagramRow {{"ZeroByteAfterCarriageReturn"}, QByteArray("AB\rC\0D", 6), "AB\r", "AB\n"},
        DatagramRow {
            {"Markup"}, "<b>x</b><img src=y>\r", "<b>x</b><img src=y>\r", QStringLiteral("<b>x</b><img src=y>\n")}),
    kRowName);

struct DeviceRow : NamedRow {
    QString output;  // sent every 2 ms from the first command on
    QByteArray unasked;  // what reaches the controller for it, if anything
    QString box;  // what the user is told, if anything
};

class BadDevice : public BadInput, public ::testing::WithParamInterface<DeviceRow> {};

TEST_P(BadDevice, OutputIsHandledWithinBoundsAndCommandsAreStillAnswered)
{
    const DeviceRow& row = GetParam();
    Start({QStringLiteral("--unsolicited"), row.output, QStringLiteral("--every"), QStringLiteral("2")});
    controller.Send("HELLO\r", Port());
    // A row with a box is ready once the box is up. The others need HELLO handled and answered,
    // and where unasked output is expected, the newest answer must be that output, which shows the
    // stream still flows after the command.
    ASSERT_TRUE(WaitFor([&] {
        if (!row.box.isEmpty())
            return Boxes().Current() != nullptr;
        const bool helloAnswered = traffic->commands == "HELLO\r" && !traffic->answers.empty();
        return helloAnswered && (row.unasked.isEmpty() || traffic->answers.back().second == row.unasked);
    })) << "the device's output was not seen";

    std::vector<QByteArray> arrived = ProbeAndCollect();
    // HELLO's answer has not been read from the controller yet, so it must turn up here. It is
    // searched for, not expected first, because unasked output may arrive ahead of it.
    EXPECT_TRUE(std::ranges::find(arrived, QByteArray("!HELLO\r\r")) != arrived.end());
    std::erase(arrived, QByteArray("!HELLO\r\r"));
    std::erase(arrived, kProbeAnswer);
    std::erase(arrived, row.unasked);
    // The message is built only when the check fails, so front() is not reached on an empty
    // vector.
    EXPECT_TRUE(arrived.empty()) << "unexpected datagram: " << arrived.front().left(40).toStdString();

    if (row.box.isEmpty()) {
        EXPECT_EQ(Boxes().Received(), 0);
    } else {
        ASSERT_NE(Boxes().Current(), nullptr);
        EXPECT_TRUE(Boxes().Current()->text().startsWith(row.box)) << Boxes().Current()->text().toStdString();
        // The device goes on sending every 2 ms, yet just one box may be on screen.
        EXPECT_EQ(VisibleMessageBoxes().size(), 1U);
    }
}

// The first row passes the limit by repetition: fifteen chunks of 4096 make 61440 bytes, still
// under 65504, and the sixteenth makes 65536. A lone carriage return reaches the controller as an
// empty answer, while lone exclamation marks send it nothing and raise no box.
INSTANTIATE_TEST_SUITE_P(Rows, BadDevice,
                         ::testing::Values(DeviceRow {{"StreamWithoutCarriageReturn"},
                                                      QString(4096, u'x'),
                                                      "",
                                                      QStringLiteral("Answer longer than 65504 bytes discarded.")},
                                           DeviceRow {{"LoneCarriageReturns"}, QStringLiteral("\r"), "!\r\r", ""},
                                           DeviceRow {{"LoneExclamationMarks"}, QStringLiteral("!"), "", ""}),
                         kRowName);

}  // namespace
}  // namespace quillon::test

/*
 * Drives the whole main window from start-up to closing, with a simulated serial device on one
 * side and UDP clients on the other. Most tests script the setup dialog, create and start the
 * window, send a command and then compare the controller's answer, the device's input, the labels
 * and the error boxes. Window, bridge and test share one thread, so results that come through the
 * event loop are awaited with WaitFor before they are checked. Failures show in two places:
 * start-up messages land in the scripted dialogs, later ones in the error box queue.
 */
#include "desktop/setup_dialog.h"
#include "shell/clients/status_query.h"
#include "tests/shell/window/main_window_fixture.h"
#include "tests/support/device_simulator.h"
#include "tests/support/settings.h"
#include "tests/support/udp_client.h"
#include "tests/support/wait.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

namespace quillon::test {
namespace {

TEST_F(MainWindowTest, StartsWithTheSetupDialogOpensThePickedPortAndBridges)
{
    DeviceSimulator device;
    UserPicks(device.Path());
    Create();
    form->StartUp();
    form->show();

    EXPECT_EQ(dialogs.shown, QStringList {QStringLiteral("setup")}) << "the port did not open";
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Quillon V1.0"));
    EXPECT_EQ(form->addressLine->text(), QStringLiteral("IP:10.0.0.7  PORT: %1").arg(Port()));
    EXPECT_EQ(form->size(), QSize(281, 97));
    // Equal minimum and maximum sizes are what fix the window's size.
    EXPECT_EQ(form->minimumSize(), form->maximumSize()) << "the window can be resized";
    EXPECT_FALSE(form->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(form->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_EQ(form->pos(), QPoint(411, 204));
    EXPECT_EQ(form->statusBar->height(), 19);
    EXPECT_FALSE(form->statusBar->isSizeGripEnabled());

    controller.Send("ON\r", Port());
    EXPECT_EQ(controller.Next(), QByteArray("!ON\r\r"));
    // The labels may change later than the answer reaches the controller, so their text is
    // awaited. Carriage returns appear as line feeds: the two that end the answer become two line
    // feeds.
    EXPECT_TRUE(WaitFor([&] { return form->commandLine->text() == QStringLiteral("ON\n"); }))
        << form->commandLine->text().toStdString();
    EXPECT_TRUE(WaitFor([&] { return form->answerLine->text() == QStringLiteral("!ON\n\n"); }))
        << form->answerLine->text().toStdString();
    EXPECT_EQ(Boxes().Received(), 0);
}

TEST_F(MainWindowTest, LinesSettleOnTheLatestCommandAndAnswerAfterABurst)
{
    DeviceSimulator device;
    UserPicks(device.Path());
    Create();
    form->StartUp();
    // Waiting for each answer keeps the commands in step, so N49 is certain to be the last one
    // handled. The labels may skip values in between but must end on it.
    for (int i = 0; i < 50; ++i) {
        controller.Send("N" + QByteArray::number(i) + '\r', Port());
        ASSERT_TRUE(controller.Next().has_value());
    }
    EXPECT_TRUE(WaitFor([&] { return form->commandLine->text() == QStringLiteral("N49\n"); }))
        << form->commandLine->text().toStdString();
    EXPECT_TRUE(WaitFor([&] { return form->answerLine->text() == QStringLiteral("!N49\n\n"); }))
        << form->answerLine->text().toStdString();
}

TEST_F(MainWindowTest, PortThatCannotBeOpenedIsToldInTheUsersWordsAndTheWindowStillShows)
{
    UserPicks(QStringLiteral("/dev/quillon-no-such-port"));
    Create();
    form->StartUp();
    // The failed open is told once through the start-up dialogs and must not also appear as an
    // error box.
    EXPECT_EQ(dialogs.shown,
              QStringList({QStringLiteral("setup"), QStringLiteral("message: Не могу открыть порт!!!")}));
    EXPECT_EQ(Boxes().Received(), 0) << "the link's own message reached the user";
    EXPECT_TRUE(form->addressLine->text().startsWith(QStringLiteral("IP:10.0.0.7")));

    // The window keeps listening without a line, and a command sent now does raise a box.
    controller.Send("ON\r", Port());
    ASSERT_TRUE(WaitFor([&] { return Boxes().Current() != nullptr; }));
    EXPECT_EQ(Boxes().Current()->text(), QStringLiteral("Port Not Open."));
}

TEST_F(MainWindowTest, PortAbsentAtStartIsExplainedAndOpensAsSoonAsTheDeviceAppears)
{
    QTemporaryDir folder;
    // The picked path lies in an empty folder, so nothing exists there at the first attempt to
    // open it.
    const QString link = folder.filePath(QStringLiteral("ttyInstrument"));
    UserPicks(link);
    Create();
    form->StartUp();
    EXPECT_EQ(dialogs.shown,
              QStringList({QStringLiteral("setup"), QStringLiteral("message: Не могу открыть порт!!!")}));
    ASSERT_EQ(dialogs.details.size(), 1);
    EXPECT_TRUE(dialogs.details.front().startsWith(QStringLiteral("There is no device %1.").arg(link)))
        << dialogs.details.front().toStdString();

    DeviceSimulator device;
    // The link makes the simulator appear under the path the user picked, without a second setup.
    ASSERT_TRUE(QFile::link(device.Path(), link));
    // Reopening runs on a timer, so the wait allows three of its intervals. The emptiness test
    // guards back().
    ASSERT_TRUE(WaitFor([&] { return !traffic->lines.empty() && traffic->lines.back().state == SerialLineState::Open; },
                        3 * SerialLine::kReopenIntervalMs));
    controller.Send("LATE\r", Port());
    EXPECT_EQ(controller.Next(), QByteArray("!LATE\r\r"));
    // The two entries are the setup dialog and the first failure's message; retries must add no
    // more.
    EXPECT_EQ(dialogs.shown.size(), 2) << "the message came again";
    EXPECT_EQ(Boxes().Received(), 0);
}

// What "OK" accepted is kept in the settings file and offered again at the
// next start; two instances with their own files keep their own.
TEST_F(MainWindowTest, SettingsFileKeepsTheAcceptedChoicesForTheNextStart)
{
    QTemporaryDir folder;
    DeviceSimulator first;
    DeviceSimulator second;
    const QString files[] = {folder.filePath(QStringLiteral("a.conf")), folder.filePath(QStringLiteral("b.conf"))};
    const QString paths[] = {first.Path(), second.Path()};
    for (int instance = 0; instance < 2; ++instance) {
        // The script runs inside StartUp in this same pass of the loop, so capturing the loop
        // variable by reference is sound. Neither speed is the 9600 a window uses when the user
        // picks just a port, so a default cannot pass for a saved value.
        dialogs.atSetup = [&](LineSettings& settings) {
            settings.port = paths[instance];
            settings.baudRate = instance == 0 ? 19200 : 115200;
        };
        StartOptions options = BuildOptions(ReadSettingsFile(files[instance]), {}).options;
        options.listen.udpPort = 0;
        // Names the file that the accepted settings are written to.
        options.config = files[instance];
        Create(options);
        form->StartUp();
    }
    for (int instance = 0; instance < 2; ++instance) {
        LineSettings offered;
        // This time the script changes nothing and only copies what the dialog was offered, which
        // must have come from the file through ReadSettingsFile and BuildOptions.
        dialogs.atSetup = [&](LineSettings& settings) { offered = settings; };
        const BuiltOptions next = BuildOptions(ReadSettingsFile(files[instance]), {});
        ASSERT_TRUE(next.error.isEmpty()) << next.error.toStdString();
        StartOptions options = next.options;
        options.listen.udpPort = 0;
        Create(options);
        form->StartUp();
        EXPECT_EQ(offered.port, paths[instance]);
        EXPECT_EQ(offered.baudRate, instance == 0 ? 19200 : 115200);
    }
}

// A settings file the program may not replace (read-only here) keeps what
// it held; the user is told the choices were not saved, and they are used.
TEST_F(MainWindowTest, ChoicesThatCannotBeSavedAreToldAndUsedAllTheSame)
{
    QTemporaryDir folder;
    DeviceSimulator device;
    UserPicks(device.Path());
    StartOptions options = OnAFreePort();
    options.config = folder.filePath(QStringLiteral("locked.conf"));
    {
        // The block closes the file, which writes its content out before the permissions change.
        QFile file(options.config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("baud=9600\n");
    }
    ASSERT_TRUE(QFile::setPermissions(options.config, QFile::ReadOwner));
    Create(options);
    form->StartUp();
    ASSERT_TRUE(WaitFor([&] { return Boxes().Current() != nullptr; }));
    EXPECT_TRUE(Boxes().Current()->text().startsWith(
        QStringLiteral("The line settings chosen were not saved: %1 is read-only").arg(options.config)))
        << Boxes().Current()->text().toStdString();
    // The old content must survive the failed save byte for byte, while the command below shows
    // that the port picked in the dialog is in use anyway.
    QFile file(options.config);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("baud=9600\n"));
    controller.Send("ON\r", Port());
    EXPECT_EQ(controller.Next(), QByteArray("!ON\r\r"));
}

TEST_F(MainWindowTest, UdpPortInUseIsReportedAndEndsTheStartUp)
{
    // The socket holds a port the system picked, and it stays bound for the whole test, so the
    // window's own bind to that number must fail.
    QUdpSocket occupant;
    ASSERT_TRUE(occupant.bind(QHostAddress::AnyIPv4, 0));
    Create(occupant.localPort());
    form->StartUp();
    ASSERT_TRUE(WaitFor([&] { return Boxes().Current() != nullptr; }));
    // Only the start is compared, because the reason after the colon is not fixed by the test.
    EXPECT_TRUE(
        Boxes().Current()->text().startsWith(QStringLiteral("Unable to bind UDP port %1: ").arg(occupant.localPort())))
        << Boxes().Current()->text().toStdString();
    EXPECT_TRUE(dialogs.shown.isEmpty()) << "start-up went on after the failure";
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Quillon V1.0"));
}

TEST_F(MainWindowTest, DatagramDuringTheSetupDialogIsHandledAndItsBoxShowsOverTheDialog)
{
    QString boxText;
    bool boxOnTop = false;
    // The script runs a real modal dialog inside StartUp. Its nested event loop must go on serving
    // datagrams, and since the serial port is not open yet, the command has to end in a box.
    dialogs.atSetup = [&](LineSettings& settings) {
        SetupDialog dialog(settings, {});
        // A zero timer fires once exec has started its loop, so the datagram is sent while the
        // dialog is up.
        QTimer::singleShot(0, &dialog, [&] { controller.Send("ON\r", Port()); });
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, &dialog, [&] {
            if (QMessageBox* box = Boxes().Current(); box && box->isVisible()) {
                boxText = box->text();
                // Being the active modal widget means the box takes input ahead of the dialog;
                // otherwise the user could not dismiss it.
                boxOnTop = QApplication::activeModalWidget() == box;
                box->accept();
                dialog.reject();
            }
        });
        watch.start(5);
        // Ends the dialog if no box ever comes, so a failure shows in the checks below and does
        // not hang the test.
        QTimer::singleShot(kDefaultDeadlineMs, &dialog, &QDialog::reject);
        dialog.exec();
    };
    Create();
    form->StartUp();
    EXPECT_EQ(boxText, QStringLiteral("Port Not Open."));
    EXPECT_TRUE(boxOnTop);
    EXPECT_TRUE(WaitFor([&] { return form->commandLine->text() == QStringLiteral("ON\n"); }))
        << form->commandLine->text().toStdString();
}

// A controller outside --allow raises no box; the status bar counts what
// was refused (and shows nothing of the kind until then).
TEST_F(MainWindowTest, RefusedDatagramsAreCountedInTheStatusBarWithoutABox)
{
    DeviceSimulator device;
    UserPicks(device.Path());
    StartOptions options = OnAFreePort();
    options.listen.allowed = AllowList({*Subnet::Parse(QStringLiteral("127.0.0.1"))});
    Create(options);
    form->StartUp();
    form->show();
    controller.Send("ON\r", Port());
    ASSERT_EQ(controller.Next(), QByteArray("!ON\r\r"));
    // The window has been shown, so a hidden counter here is the counter's own state and not that
    // of its parent.
    EXPECT_FALSE(form->refusedCount->isVisible());

    UdpClient stranger(QHostAddress(QStringLiteral("127.0.0.2")));
    for (int i = 0; i < 3; ++i)
        stranger.Send("OFF\r", Port());
    EXPECT_TRUE(WaitFor([&] { return form->refusedCount->text() == QStringLiteral("Refused: 3"); }))
        << form->refusedCount->text().toStdString();
    EXPECT_TRUE(form->refusedCount->isVisible());
    EXPECT_TRUE(form->refusedCount->toolTip().contains(QStringLiteral("127.0.0.2")));
    EXPECT_EQ(Boxes().Received(), 0);
    // The three OFF commands must not have reached the device; only the controller's ON did.
    EXPECT_EQ(device.Received(), QByteArray("ON\r"));
}

// With --control the window's program answers --status as a service does.
TEST_F(MainWindowTest, ControlSocketAnswersTheStatusWhileTheWindowRuns)
{
    DeviceSimulator device;
    UserPicks(device.Path());
    QTemporaryDir folder;
    StartOptions options = OnAFreePort();
    options.control = folder.filePath(QStringLiteral("control"));
    Create(options);
    form->StartUp();
    controller.Send("ON\r", Port());
    ASSERT_EQ(controller.Next(), QByteArray("!ON\r\r"));

    // The client waits on its socket, so it runs on a thread of its own
    // while this one serves.
    std::future<StatusQuery> client = std::async(std::launch::async, [&] { return AskStatus(options.control, false); });
    // Polling with a zero timeout lets the event loop run between looks. Calling get() straight
    // away would block the thread that has to answer the client, and neither side would finish.
    ASSERT_TRUE(WaitFor([&] { return client.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    const StatusQuery answered = client.get();
    EXPECT_EQ(answered.exitCode, 0);
    const QString text = QString::fromUtf8(answered.output);
    EXPECT_TRUE(text.contains(QStringLiteral("line: open %1 9600 8N1").arg(device.Path()))) << text.toStdString();
    // The one ON command above accounts for the count of 1.
    EXPECT_TRUE(text.contains(QStringLiteral("answers sent 1,"))) << text.toStdString();
    EXPECT_EQ(Boxes().Received(), 0);
}

TEST_F(MainWindowTest, BytesAreShownAsWindows1251PlainText)
{
    // The simulator is given the escapes as text and turns them into the bytes 00, C4 and E0. In
    // Windows-1251 the last two read "Да", and the zero byte is shown as the visible symbol
    // U+2400.
    DeviceSimulator device({QStringLiteral("--reply"), QStringLiteral("<i>\\x00\\xc4\\xe0")});
    UserPicks(device.Path());
    Create();
    form->StartUp();

    // The bytes CF and F0 read "Пр" in Windows-1251. The line feed after the carriage return is
    // cut off, so the label ends in the single line feed that stands for the carriage return.
    controller.Send("<b>x</b>&&y <img src=z>\xcf\xf0\r\n", Port());
    ASSERT_TRUE(controller.Next().has_value());
    // Plain text format keeps the tags visible as typed instead of rendering them.
    EXPECT_EQ(form->commandLine->textFormat(), Qt::PlainText);
    const QString command = QStringLiteral("<b>x</b>&&y <img src=z>Пр\n");
    const QString answer = QStringLiteral("!<i>\u2400Да\n\n");
    EXPECT_TRUE(WaitFor([&] { return form->commandLine->text() == command; }))
        << form->commandLine->text().toStdString();
    EXPECT_TRUE(WaitFor([&] { return form->answerLine->text() == answer; })) << form->answerLine->text().toStdString();
}

TEST_F(MainWindowTest, FloodOfFailuresShowsOneBoxAtATimeAndTheBridgeAnswersAfterwards)
{
    UserPicks(QStringLiteral("/dev/quillon-no-such-port"));
    Create();
    form->StartUp();
    constexpr int kFailures = 2000;
    constexpr int kBatch = 100;
    // Twenty batches of 100 make the 2000 failures. UDP may drop datagrams when a receiver falls
    // behind, so each batch must be counted in full before the next is sent; otherwise the exact
    // count could not be relied on.
    for (int sent = 0; sent < kFailures; sent += kBatch) {
        for (int i = 0; i < kBatch; ++i)
            controller.Send(QByteArray("C") + QByteArray::number(i % 3) + '\r', Port());
        ASSERT_TRUE(WaitFor([&] { return Boxes().Received() == sent + kBatch; }))
            << Boxes().Received() << " failures reported after " << sent + kBatch << " datagrams";
        ASSERT_EQ(VisibleMessageBoxes().size(), 1U);
    }
    // Received counts every failure, but the number of boxes waiting to be shown stays bounded.
    EXPECT_LE(Boxes().Waiting(), ErrorBoxQueue::kMaxWaiting);

    DeviceSimulator device;
    // Gives the running bridge a new configuration with a working device. OpenLine returns 0 on
    // success, and the command after it shows that the flood did not stop the bridge.
    form->Bridge().Apply(ConfigFor(OnAFreePort(), OnPort(device.Path())));
    ASSERT_EQ(form->Bridge().OpenLine(), 0);
    controller.Send("ON\r", Port());
    EXPECT_EQ(controller.Next(), QByteArray("!ON\r\r"));
}

TEST_F(MainWindowTest, ClosingStopsTheHandlersAndClosesThePort)
{
    DeviceSimulator device;
    UserPicks(device.Path());
    Create();
    form->StartUp();
    form->show();
    // The spy is attached before close() because the signal is expected during that call.
    QSignalSpy closed(form.get(), &MainWindow::Closed);
    form->close();
    EXPECT_EQ(closed.count(), 1);
    controller.Send("LATE\r", Port());
    // There is no event to wait for when nothing should happen, so the loop runs for 300 ms to
    // give a handler that is still active time to show itself.
    RunEventLoopFor(300);
    EXPECT_FALSE(form->commandLine->text().startsWith(QStringLiteral("LATE")));
    EXPECT_EQ(device.Received(), QByteArray());
    // Stops the test before back() would be called on an empty list. The last state recorded must
    // be Closed, whatever states came earlier.
    ASSERT_FALSE(traffic->lines.empty());
    EXPECT_EQ(traffic->lines.back().state, SerialLineState::Closed);
}

}  // namespace
}  // namespace quillon::test

/*
 * Opens SetupDialog on given LineSettings and a list of ports, works its lists as a user would,
 * and reads the outcome back with Settings. The parameterised suites go both ways:
 * SetupDialogOpensOn checks which entries stand for a set of settings, SetupDialogOk which
 * settings come of a pick. Separate tests cover the layout and tab order, the keys and the close
 * box, ports whose shown label differs from their stored name, and the sorting of port names.
 */
#include "desktop/setup_dialog.h"
#include "platform/serial_port_names.h"
#include "tests/support/named_row.h"
#include "tests/support/settings.h"
#include "tests/support/wait.h"

#include <QGroupBox>
#include <QPushButton>

#include <gtest/gtest.h>

namespace quillon::test {
namespace {

const QStringList kPorts = {"ttyS0", "ttyS1", "ttyUSB0"};

// Gives the entries as displayed, in list order; a value stored behind an entry does not show
// here.
QStringList Entries(const QComboBox* list)
{
    QStringList entries;
    for (int i = 0; i < list->count(); ++i)
        entries.append(list->itemText(i));
    return entries;
}

// Follows Qt's focus chain, which is a ring, to the next widget that Tab stops at. With no other
// stop in the ring the walk ends where it began and returns the widget itself.
QWidget* NextTabStop(QWidget* widget)
{
    QWidget* next = widget->nextInFocusChain();
    // The port's box is typed into through a field of its own, inside it.
    while (next != widget && (!(next->focusPolicy() & Qt::TabFocus) || widget->isAncestorOf(next)))
        next = next->nextInFocusChain();
    return next;
}

TEST(SetupDialog, ShowsSixFixedListsWithTheirEntriesInTabOrder)
{
    SetupDialog dialog(LineSettings {}, kPorts);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Setup"));
    // Equal minimum and maximum sizes mean the dialog cannot be resized.
    EXPECT_EQ(dialog.minimumSize(), QSize(231, 216));
    EXPECT_EQ(dialog.maximumSize(), QSize(231, 216));
    ASSERT_NE(dialog.findChild<QGroupBox*>(), nullptr);
    EXPECT_EQ(dialog.findChild<QGroupBox*>()->title(), QStringLiteral(" Settings "));

    // The order of the rows is itself tested: it is the order Tab must visit the lists in.
    const std::vector<std::pair<QComboBox*, QStringList>> lists = {
        {dialog.PortList(), kPorts},
        {dialog.BaudRateList(),
         {"Custom", "110", "300", "600", "1200", "2400", "4800", "9600", "14400", "19200", "38400", "56000", "57600",
          "115200", "128000", "256000"}},
        {dialog.DataBitsList(), {"5", "6", "7", "8"}},
        {dialog.StopBitsList(), {"1", "1.5", "2"}},
        {dialog.ParityList(), {"None", "Odd", "Even", "Mark", "Space"}},
        {dialog.FlowControlList(), {"Hardware", "Software", "None", "Custom"}},
    };
    // Seeded with the first list, so the first comparison holds by itself; from then on each list
    // has to be the stop found from the one before it. What follows the flow control list is left
    // open.
    QWidget* expectedNext = dialog.PortList();
    for (const auto& [list, entries] : lists) {
        EXPECT_EQ(Entries(list), entries);
        EXPECT_EQ(list->isEditable(), list == dialog.PortList()) << "only a port can be typed";
        EXPECT_EQ(list, expectedNext) << "tab order";
        expectedNext = NextTabStop(list);
    }
}

// One way to open the dialog: the settings it is given and the text each list must then show.
struct OpensOn : NamedRow {
    LineSettings settings;
    QStringList shown;  // port, baud, data, stop, parity, flow ("" = no entry)
};

class SetupDialogOpensOn : public ::testing::TestWithParam<OpensOn> {};

TEST_P(SetupDialogOpensOn, TheEntriesOfTheCurrentSettings)
{
    SetupDialog dialog(GetParam().settings, kPorts);
    // Same order as in OpensOn::shown, since the two lists are compared position by position.
    const QStringList shown = {dialog.PortList()->currentText(),     dialog.BaudRateList()->currentText(),
                               dialog.DataBitsList()->currentText(), dialog.StopBitsList()->currentText(),
                               dialog.ParityList()->currentText(),   dialog.FlowControlList()->currentText()};
    EXPECT_EQ(shown, GetParam().shown);
}

// The port is looked up without regard to case and shown in the list's spelling, so TTYusb0
// appears as ttyUSB0; a port that is not listed appears exactly as it was given.
INSTANTIATE_TEST_SUITE_P(Settings, SetupDialogOpensOn,
                         ::testing::Values(OpensOn {{"Defaults"}, {}, {"ttyS0", "9600", "8", "1", "None", "None"}},
                                           OpensOn {{"PortMatchedWithoutCase"},
                                                    With([](LineSettings& s) { s.port = "TTYusb0"; }),
                                                    {"ttyUSB0", "9600", "8", "1", "None", "None"}},
                                           OpensOn {{"UnlistedPortIsShownAsGiven"},
                                                    With([](LineSettings& s) { s.port = "/dev/pts/3"; }),
                                                    {"/dev/pts/3", "9600", "8", "1", "None", "None"}},
                                           OpensOn {{"HardwarePresetAndARateOffTheList"},
                                                    With([](LineSettings& s) {
                                                        s.flowControl = QSerialPort::HardwareControl;
                                                        // 250000 is not among the listed rates, so the list
                                                        // has to fall on Custom.
                                                        s.baudRate = 250000;
                                                        s.parity = QSerialPort::SpaceParity;
                                                    }),
                                                    {"ttyS0", "Custom", "8", "1", "Space", "Hardware"}},
                                           OpensOn {{"SoftwarePreset"},
                                                    With([](LineSettings& s) {
                                                        s.flowControl = QSerialPort::SoftwareControl;
                                                        s.stopBits = QSerialPort::OneAndHalfStop;
                                                        s.dataBits = QSerialPort::Data5;
                                                    }),
                                                    {"ttyS0", "9600", "5", "1.5", "None", "Software"}}),
                         kRowName);

// One edit of the dialog: the settings it opens on, what the user does, and the full settings
// expected after it.
struct Pick : NamedRow {
    LineSettings before;
    std::function<void(SetupDialog&)> pick;
    LineSettings after;
};

class SetupDialogOk : public ::testing::TestWithParam<Pick> {};

TEST_P(SetupDialogOk, WritesThePickedValues)
{
    SetupDialog dialog(GetParam().before, kPorts);
    GetParam().pick(dialog);
    // The whole struct is compared, so a pick that disturbed some other setting is meant to fail
    // as well.
    EXPECT_TRUE(dialog.Settings() == GetParam().after);
}

// Custom means two things here. For flow control it keeps what the dialog was opened with. For the
// baud rate it keeps only a rate the list does not offer: 250000 stays, while 57600, which has an
// entry of its own, falls back to 9600, the default an empty LineSettings stands for. Typed ports
// are trimmed and, if they match a listed one apart from case, stored in the list's spelling.
INSTANTIATE_TEST_SUITE_P(
    Picks, SetupDialogOk,
    ::testing::Values(Pick {{"Hardware"},
                            {},
                            [](SetupDialog& d) { d.FlowControlList()->setCurrentText("Hardware"); },
                            With([](LineSettings& s) { s.flowControl = QSerialPort::HardwareControl; })},
                      Pick {{"Software"},
                            With([](LineSettings& s) { s.flowControl = QSerialPort::HardwareControl; }),
                            [](SetupDialog& d) { d.FlowControlList()->setCurrentText("Software"); },
                            With([](LineSettings& s) { s.flowControl = QSerialPort::SoftwareControl; })},
                      Pick {{"NoneClearsFlow"},
                            With([](LineSettings& s) { s.flowControl = QSerialPort::SoftwareControl; }),
                            [](SetupDialog& d) { d.FlowControlList()->setCurrentText("None"); },
                            {}},
                      Pick {{"CustomKeepsFlow"},
                            With([](LineSettings& s) { s.flowControl = QSerialPort::SoftwareControl; }),
                            [](SetupDialog& d) { d.FlowControlList()->setCurrentText("Custom"); },
                            With([](LineSettings& s) { s.flowControl = QSerialPort::SoftwareControl; })},
                      Pick {{"CustomRateOfAListedRateIs9600"},
                            With([](LineSettings& s) { s.baudRate = 57600; }),
                            [](SetupDialog& d) { d.BaudRateList()->setCurrentText("Custom"); },
                            {}},
                      Pick {{"CustomRateKeepsARateOffTheList"},
                            With([](LineSettings& s) { s.baudRate = 250000; }),
                            [](SetupDialog&) {},
                            With([](LineSettings& s) { s.baudRate = 250000; })},
                      Pick {{"LineFrame"},
                            {},
                            [](SetupDialog& d) {
                                // The port's list is editable, so this only fills its text field;
                                // in the fixed lists below setCurrentText selects the entry with
                                // that text and does nothing if there is none.
                                d.PortList()->setCurrentText("ttyUSB0");
                                d.BaudRateList()->setCurrentText("256000");
                                d.DataBitsList()->setCurrentText("7");
                                d.StopBitsList()->setCurrentText("2");
                                d.ParityList()->setCurrentText("Mark");
                            },
                            With([](LineSettings& s) {
                                // Flow control is not picked and so is expected to keep its
                                // default.
                                s.port = "ttyUSB0";
                                s.baudRate = 256000;
                                s.dataBits = QSerialPort::Data7;
                                s.stopBits = QSerialPort::TwoStop;
                                s.parity = QSerialPort::MarkParity;
                            })},
                      Pick {{"AnUnlistedPortIsKept"},
                            With([](LineSettings& s) { s.port = "/dev/serial/by-id/usb-FTDI_A1-if00-port0"; }),
                            [](SetupDialog&) {},
                            With([](LineSettings& s) { s.port = "/dev/serial/by-id/usb-FTDI_A1-if00-port0"; })},
                      Pick {{"ATypedPort"},
                            {},
                            [](SetupDialog& d) { d.PortList()->setEditText(" /dev/ttyACM3 "); },
                            With([](LineSettings& s) { s.port = "/dev/ttyACM3"; })},
                      Pick {{"AListedPortTypedIsPicked"},
                            {},
                            [](SetupDialog& d) { d.PortList()->setEditText("TTYusb0"); },
                            With([](LineSettings& s) { s.port = "ttyUSB0"; })},
                      Pick {{"NothingTypedEmptiesTheName"},
                            {},
                            [](SetupDialog& d) { d.PortList()->setEditText(""); },
                            With([](LineSettings& s) { s.port.clear(); })}),
    kRowName);

// QDialog by itself would reject on Esc; here the key has to leave the dialog open, while Return
// accepts it. A second dialog is used for the close box because the first has already finished
// with a result.
TEST(SetupDialogKeys, EscClosesNothingEnterIsOkAndTheCloseBoxCancels)
{
    SetupDialog dialog(LineSettings {}, kPorts);
    dialog.show();
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_TRUE(dialog.isVisible());
    QTest::keyClick(&dialog, Qt::Key_Return);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);

    SetupDialog closed(LineSettings {}, kPorts);
    closed.show();
    closed.close();
    EXPECT_EQ(closed.result(), QDialog::Rejected);
}

// A USB adapter is listed with what the system knows of it, and picking it
// stores its stable name.
TEST(SetupDialog, ShowsEachPortWithItsDetailsAndStoresItsStableName)
{
    // The two lists run in parallel: entry i is shown as labels[i] and stored as values[i].
    const QStringList values = {"ttyS0", "/dev/serial/by-id/usb-FTDI_FT232R_A12345-if00-port0"};
    const QStringList labels = {"ttyS0", "ttyUSB0  (FTDI, FT232R USB UART, A12345)"};
    SetupDialog dialog(OnPort(values[1]), values, labels);
    EXPECT_EQ(Entries(dialog.PortList()), labels);
    EXPECT_EQ(dialog.PortList()->currentIndex(), 1);
    dialog.PortList()->setCurrentIndex(0);
    EXPECT_EQ(dialog.Settings().port, QStringLiteral("ttyS0"));
    dialog.PortList()->setCurrentIndex(1);
    EXPECT_EQ(dialog.Settings().port, values[1]);
}

TEST(SerialPortNames, SortWithoutCaseInLocaleOrder)
{
    // com10 lands between COM1 and COM2 because digits are compared one at a time, 1 before 2, and
    // not as the numbers 10 and 2.
    QStringList names = {"COM2", "com10", "COM1", "ttyUSB0", "ttyS1"};
    SortPortNames(names);
    EXPECT_EQ(names, QStringList({"COM1", "com10", "COM2", "ttyS1", "ttyUSB0"}));
}

}  // namespace
}  // namespace quillon::test

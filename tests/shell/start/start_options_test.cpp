#include "shell/start/start_options.h"
#include "tests/support/named_row.h"
#include "traffic/line_description.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quillon::test {
namespace {

// Everything a start would use, in one line.
QString Summary(const StartOptions& options)
{
    const LineSettings line = options.line.settings;
    const std::optional<int> answerTimeoutMs = ConfigFor(options, line).rules.answerTimeoutMs;
    QStringList allowed;
    for (const Subnet& subnet : options.listen.allowed.Subnets())
        allowed << subnet.ToString();
    return QStringLiteral("%1 flow=%2 udp=%3 listen=%4 allow=%5 setup=%6 headless=%7%8")
        .arg(LineDescription(line), TextOf(FlowControlForms(), line.flowControl).toLower())
        .arg(options.listen.udpPort)
        .arg(options.listen.address.toString(), allowed.join(u','))
        .arg(options.noSetup ? "no" : "yes", options.headless ? "yes" : "no")
        .arg(answerTimeoutMs ? QStringLiteral(" one-at-a-time=%1ms").arg(*answerTimeoutMs) : QString());
}

struct CommandLineCase : NamedRow {
    QStringList arguments;
    StartRequest::Then then;
    QString expected;  // the summary, or what the one line printed must hold
};

class CommandLine : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLine, MeansWhatItSaysOrNamesTheWrongOption)
{
    const CommandLineCase& row = GetParam();
    const StartRequest request = ParseCommandLine(QStringList {"/usr/bin/Quillon"} + row.arguments);
    BuiltOptions built = BuildOptions({}, request.given);
    StartRequest::Then then = request.then;
    QString text = request.text;
    if (then == StartRequest::Then::Run && !built.error.isEmpty()) {
        then = StartRequest::Then::ExitUsage;
        text = built.error;
    }
    ASSERT_EQ(int(then), int(row.then)) << text.toStdString();
    if (then == StartRequest::Then::Run) {
        EXPECT_EQ(Summary(built.options), row.expected);
    } else {
        EXPECT_TRUE(text.contains(row.expected)) << text.toStdString();
        if (then == StartRequest::Then::ExitUsage) {
            EXPECT_FALSE(text.trimmed().contains(u'\n')) << "more than one line: " << text.toStdString();
        }
    }
}

using Then = StartRequest::Then;
const QString kDefaults = "ttyS0 9600 8N1 flow=none udp=7777 listen=:: allow= setup=yes headless=no";

INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLine,
    ::testing::Values(
        CommandLineCase {{"NoneIsAsBefore"}, {}, Then::Run, kDefaults},
        CommandLineCase {{"LineSettings"},
                         {"--port", "ttyUSB0", "--baud", "115200", "--data-bits", "7", "--parity", "even",
                          "--stop-bits", "2", "--flow", "hardware"},
                         Then::Run,
                         "ttyUSB0 115200 7E2 flow=hardware udp=7777 listen=:: allow= setup=yes headless=no"},
        CommandLineCase {{"RateOffTheListIsCustom"},
                         {"--baud", "250000", "--stop-bits", "1.5", "--parity", "SPACE"},
                         Then::Run,
                         "ttyS0 250000 8S1.5 flow=none udp=7777 listen=:: allow= setup=yes headless=no"},
        CommandLineCase {
            {"NetworkOptions"},
            {"--udp-port", "7778", "--listen", "127.0.0.1", "--allow", "127.0.0.1", "--allow", "10.1.2.3/8", "--flow",
             "software"},
            Then::Run,
            "ttyS0 9600 8N1 flow=software udp=7778 listen=127.0.0.1 allow=127.0.0.1,10.0.0.0/8 setup=yes headless=no"},
        CommandLineCase {{"Unattended"},
                         {"--no-setup", "--headless", "--port", "/dev/serial/by-id/usb-X"},
                         Then::Run,
                         "/dev/serial/by-id/usb-X 9600 8N1 flow=none udp=7777 listen=:: allow= setup=no headless=yes"},
        CommandLineCase {
            {"OneAtATime"},
            {"--one-at-a-time", "--answer-timeout", "250"},
            Then::Run,
            "ttyS0 9600 8N1 flow=none udp=7777 listen=:: allow= setup=yes headless=no one-at-a-time=250ms"},
        CommandLineCase {
            {"AnswerTimeoutNotANumber"}, {"--answer-timeout", "soon"}, Then::ExitUsage, "--answer-timeout: \"soon\""},
        // 0 would time every command out the moment it is written.
        CommandLineCase {{"AnswerTimeoutZero"}, {"--answer-timeout", "0"}, Then::ExitUsage, "--answer-timeout: \"0\""},
        // Options that make no sense without another say which one.
        CommandLineCase {{"UdpOffWithNoOtherWayIn"}, {"--udp-port", "off"}, Then::ExitUsage, "--udp-port off with no"},
        CommandLineCase {{"Rfc2217WithoutATcpPort"}, {"--rfc2217"}, Then::ExitUsage, "give --tcp-port"},
        CommandLineCase {{"ANameAllowedWithoutAClientCa"}, {"--allow", "cn=plc"}, Then::ExitUsage, "--tls-client-ca"},
        CommandLineCase {
            {"ACertificateWithoutItsKey"}, {"--tls-cert", "/etc/hostname"}, Then::ExitUsage, "go together"},
        // The broker's options: a URL it can reach, TLS files only for TLS,
        // and nothing that needs a broker without one.
        CommandLineCase {{"ABrokerWithAUdpPortOff"},
                         {"--udp-port", "off", "--mqtt", "mqtt://broker"},
                         Then::Run,
                         "ttyS0 9600 8N1 flow=none udp=-1 listen=:: allow= setup=yes headless=no"},
        CommandLineCase {
            {"ABrokerOverHttp"}, {"--mqtt", "http://broker"}, Then::ExitUsage, "--mqtt: \"http://broker\""},
        CommandLineCase {{"ABrokerWithAPath"}, {"--mqtt", "mqtt://broker/x"}, Then::ExitUsage, "mqtt://HOST[:PORT]"},
        CommandLineCase {{"ABrokerWithAUserInItsUrl"},
                         {"--mqtt", "mqtt://me:secret@broker"},
                         Then::ExitUsage,
                         "--mqtt: \"mqtt://me:secret@broker\""},
        CommandLineCase {{"ACaForAPlainBroker"},
                         {"--mqtt", "mqtt://broker:1884", "--mqtt-ca", "/etc/hostname"},
                         Then::ExitUsage,
                         "give the broker as mqtts://broker:1884"},
        CommandLineCase {{"ABrokerCertificateWithoutItsKey"},
                         {"--mqtt", "mqtts://broker", "--mqtt-cert", "/etc/hostname"},
                         Then::ExitUsage,
                         "--mqtt-cert and --mqtt-key go together"},
        CommandLineCase {{"AMissingBrokerCa"},
                         {"--mqtt", "mqtts://broker", "--mqtt-ca", "/nonexistent/ca.pem"},
                         Then::ExitUsage,
                         "--mqtt-ca: /nonexistent/ca.pem: No such file or directory"},
        CommandLineCase {{"ABrokerCaThatIsNoPem"},
                         {"--mqtt", "mqtts://broker", "--mqtt-ca", "/etc/hostname"},
                         Then::ExitUsage,
                         "--mqtt-ca: /etc/hostname holds no PEM certificate or key"},
        CommandLineCase {{"CredentialsThatAreNone"},
                         {"--mqtt", "mqtt://broker", "--mqtt-credentials", "/etc/hostname"},
                         Then::ExitUsage,
                         "does not start with a line USER:PASSWORD"},
        CommandLineCase {{"EventsWithoutABroker"}, {"--mqtt-events"}, Then::ExitUsage, "give --mqtt URL"},
        CommandLineCase {{"WatchWithoutAList"}, {"--watch"}, Then::ExitUsage, "--fleet or --browse"},
        CommandLineCase {{"MdnsNameWithoutMdns"},
                         {"--mdns-name", "lab"},
                         Then::ExitUsage,
                         "--mdns-name shapes the announcement: give --mdns too"},
        CommandLineCase {{"MdnsTypeWithoutMdns"},
                         {"--mdns-type", "_serial._tcp"},
                         Then::ExitUsage,
                         "--mdns-type shapes the announcement: give --mdns too"},
        CommandLineCase {
            {"BrowseForATypeOfTheUsersOwn"}, {"--browse", "--mdns-type", "_serial._tcp"}, Then::Run, kDefaults},
        CommandLineCase {{"MdnsTypeWithoutItsUnderscore"},
                         {"--mdns", "--mdns-type", "iostream._tcp"},
                         Then::ExitUsage,
                         "--mdns-type: \"iostream._tcp\""},
        CommandLineCase {{"MdnsTypeOverFifteen"},
                         {"--mdns", "--mdns-type", "_abcdefghijklmnop._tcp"},
                         Then::ExitUsage,
                         "--mdns-type"},
        CommandLineCase {{"MdnsTypeOnUdp"}, {"--mdns", "--mdns-type", "_serial._udp"}, Then::ExitUsage, "--mdns-type"},
        CommandLineCase {{"MdnsNameOverALabel"},
                         {"--mdns", "--mdns-name", QString(64, u'x')},
                         Then::ExitUsage,
                         "a name of 1 to 63 bytes"},
        CommandLineCase {
            {"BrowseRunsNoBridge"}, {"--browse", "--headless"}, Then::ExitUsage, "--browse runs no bridge"},
        CommandLineCase {{"BrowseAndFleetAtOnce"},
                         {"--browse", "--fleet", "mqtt://broker"},
                         Then::ExitUsage,
                         "--fleet and --browse each run alone"},
        CommandLineCase {{"QosTwo"}, {"--mqtt-qos", "2"}, Then::ExitUsage, "--mqtt-qos: \"2\" is not 0 or 1"},
        CommandLineCase {{"ANameWithATopicsSlash"}, {"--name", "lab/3"}, Then::ExitUsage, "--name: \"lab/3\""},
        CommandLineCase {{"ATopicPrefixWithAWildcard"}, {"--mqtt-topic", "site/#"}, Then::ExitUsage, "--mqtt-topic"},
        CommandLineCase {
            {"MetricsOnAName"}, {"--metrics", "localhost:9100"}, Then::ExitUsage, "--metrics: \"localhost:9100\""},
        CommandLineCase {{"MetricsOnPortZero"}, {"--metrics", "0"}, Then::ExitUsage, "--metrics: \"0\""},
        CommandLineCase {{"MetricsOnIpv6WithoutBrackets"},
                         {"--metrics", "::1:9100"},
                         Then::ExitUsage,
                         "--metrics: \"::1:9100\" is not PORT or ADDRESS:PORT"},
        CommandLineCase {{"ConnectToIpv6WithoutItsBracket"},
                         {"--connect", "[::1:7000"},
                         Then::ExitUsage,
                         "--connect: \"[::1:7000\" is not HOST:PORT"},
        CommandLineCase {{"ConnectToIpv6WithoutBrackets"},
                         {"--connect", "2001:db8::5:7000"},
                         Then::ExitUsage,
                         "--connect: \"2001:db8::5:7000\" is not HOST:PORT"},
        CommandLineCase {{"AnswerTimeoutShortest"},
                         {"--one-at-a-time", "--answer-timeout", "1"},
                         Then::Run,
                         "ttyS0 9600 8N1 flow=none udp=7777 listen=:: allow= setup=yes headless=no one-at-a-time=1ms"},
        CommandLineCase {
            {"AnswerTimeoutLongest"},
            {"--one-at-a-time", "--answer-timeout", "3600000"},
            Then::Run,
            "ttyS0 9600 8N1 flow=none udp=7777 listen=:: allow= setup=yes headless=no one-at-a-time=3600000ms"},
        CommandLineCase {{"AnswerTimeoutPastAnHour"},
                         {"--answer-timeout", "3600001"},
                         Then::ExitUsage,
                         "--answer-timeout: \"3600001\""},
        CommandLineCase {{"LaterValueWins"},
                         {"--udp-port", "7778", "--udp-port", "7779"},
                         Then::Run,
                         "ttyS0 9600 8N1 flow=none udp=7779 listen=:: allow= setup=yes headless=no"},
        CommandLineCase {{"Help"}, {"--help"}, Then::ExitSuccess, "--allow <ADDRESS[/PREFIX]>"},
        CommandLineCase {{"Version"}, {"--version"}, Then::ExitSuccess, "Quillon 1.0"},
        CommandLineCase {{"BaudNotANumber"}, {"--baud", "fast"}, Then::ExitUsage, "--baud: \"fast\""},
        CommandLineCase {{"NineDataBits"}, {"--data-bits", "9"}, Then::ExitUsage, "--data-bits: \"9\""},
        CommandLineCase {{"ThreeStopBits"}, {"--stop-bits", "3"}, Then::ExitUsage, "--stop-bits: \"3\""},
        CommandLineCase {{"UnknownParity"}, {"--parity", "weird"}, Then::ExitUsage, "--parity: \"weird\""},
        CommandLineCase {{"CustomFlowIsNoPreset"}, {"--flow", "custom"}, Then::ExitUsage, "--flow: \"custom\""},
        CommandLineCase {{"UdpPortOutOfRange"}, {"--udp-port", "70000"}, Then::ExitUsage, "--udp-port: \"70000\""},
        CommandLineCase {{"UdpPortZero"}, {"--udp-port", "0"}, Then::ExitUsage, "--udp-port: \"0\""},
        CommandLineCase {{"UdpPortHighest"},
                         {"--udp-port", "65535"},
                         Then::Run,
                         "ttyS0 9600 8N1 flow=none udp=65535 listen=:: allow= setup=yes headless=no"},
        CommandLineCase {{"ListenOnAName"}, {"--listen", "localhost"}, Then::ExitUsage, "--listen: \"localhost\""},
        CommandLineCase {{"ListenOnBothFamilies"},
                         {"--listen", "::"},
                         Then::Run,
                         "ttyS0 9600 8N1 flow=none udp=7777 listen=:: allow= setup=yes headless=no"},
        CommandLineCase {{"ListenOnIpv6InBrackets"},
                         {"--listen", "[::1]"},
                         Then::Run,
                         "ttyS0 9600 8N1 flow=none udp=7777 listen=::1 allow= setup=yes headless=no"},
        CommandLineCase {{"ListenBracketUnclosed"}, {"--listen", "[::1"}, Then::ExitUsage, "--listen: \"[::1\" is not"},
        CommandLineCase {{"ListenOnAZoneThereIsNot"},
                         {"--listen", "fe80::1%nosuch0"},
                         Then::ExitUsage,
                         "--listen: \"fe80::1%nosuch0\": this machine has no interface nosuch0"},
        CommandLineCase {{"PrefixTooLong"}, {"--allow", "10.0.0.0/40"}, Then::ExitUsage, "--allow: \"10.0.0.0/40\""},
        CommandLineCase {{"Ipv6PrefixMalformed"},
                         {"--allow", "2001:db8::/32,2001:db8:::1/64"},
                         Then::ExitUsage,
                         "--allow: \"2001:db8:::1/64\" is not an IPv4 or IPv6 address"},
        CommandLineCase {{"Ipv4WrittenAsIpv6MapsIt"},
                         {"--allow", "::ffff:10.0.0.0/104"},
                         Then::ExitUsage,
                         "--allow: \"::ffff:10.0.0.0/104\" is an IPv4 network written as IPv6 maps it: write it as "
                         "10.0.0.0/8"},
        CommandLineCase {{"BothFamiliesAllowed"},
                         {"--allow", "10.0.0.0/8,2001:DB8::/32", "--allow", "::1"},
                         Then::Run,
                         "ttyS0 9600 8N1 flow=none udp=7777 listen=:: allow=10.0.0.0/8,2001:db8::/32,::1 "
                         "setup=yes headless=no"},
        CommandLineCase {{"UnknownOption"}, {"--colour", "red"}, Then::ExitUsage, "Unknown option 'colour'"},
        CommandLineCase {{"OptionCutShortIsSuggested"},
                         {"--prot", "lines"},
                         Then::ExitUsage,
                         "Unknown option 'prot'; did you mean --protocol?"},
        CommandLineCase {
            {"OptionMisspeltIsSuggested"}, {"--protocl", "lines"}, Then::ExitUsage, "did you mean --protocol?"},
        CommandLineCase {{"ValueMissing"}, {"--port"}, Then::ExitUsage, "Missing value after '--port'"},
        CommandLineCase {{"StrayArgument"}, {"ttyUSB0"}, Then::ExitUsage, "unexpected argument \"ttyUSB0\""}),
    kRowName);

// The framing the options ask for, as its parts, or the one line that says
// what is wrong.
QString FramingSummary(const QStringList& arguments)
{
    const StartRequest request = ParseCommandLine(QStringList {"/usr/bin/Quillon"} + arguments);
    if (request.then != StartRequest::Then::Run)
        return request.text;
    const BuiltOptions built = BuildOptions({}, request.given);
    if (!built.error.isEmpty())
        return built.error;
    const Framing framing = ConfigFor(built.options, built.options.line.settings).rules.framing;
    const auto shown = [](const QByteArray& bytes) {
        return bytes.isEmpty() ? QStringLiteral("none") : QString::fromLatin1(bytes.toHex());
    };
    return QStringLiteral("command-end=%1 zero=%2 start=%3 end=%4 suffix=%5 gap=%6 protocol=%7")
        .arg(shown(framing.commandEnd), framing.zeroEndsText ? "yes" : "no", shown(framing.answerStart),
             shown(framing.answerEnd), shown(framing.answerSuffix))
        .arg(framing.answerGap ? QString::number(framing.answerGap->count()) + "us" : QStringLiteral("off"),
             DialectName(built.options));
}

struct FramingCase : NamedRow {
    QStringList arguments;
    QString expected;  // the summary, or what the error holds
};

class FramingOptions : public ::testing::TestWithParam<FramingCase> {};

TEST_P(FramingOptions, GiveTheProtocolsFramingWithThePartsGivenInstead)
{
    const QString summary = FramingSummary(GetParam().arguments);
    EXPECT_TRUE(summary.contains(GetParam().expected)) << summary.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, FramingOptions,
    ::testing::Values(
        FramingCase {{"PlainIsBang"}, {}, "command-end=0d zero=yes start=21 end=0d suffix=0d gap=off"},
        FramingCase {
            {"Lines"}, {"--protocol", "lines"}, "command-end=0a zero=no start=none end=0a suffix=none gap=off"},
        FramingCase {{"RawGapAt9600"},
                     {"--protocol", "RAW"},
                     "command-end=none zero=no start=none end=none suffix=none gap=3646us"},
        FramingCase {{"RawGapFollowsTheLine"}, {"--protocol", "raw", "--baud", "115200"}, "gap=1750us"},
        FramingCase {{"PartsWithEscapes"},
                     {"--protocol", "lines", "--answer-end", "\\r\\n", "--command-end", "\\x03", "--answer-suffix",
                      "none", "--answer-gap", "20"},
                     "command-end=03 zero=no start=none end=0d0a suffix=none gap=20000us"},
        FramingCase {{"BangWithoutStart"}, {"--answer-start", "none"}, "start=none end=0d"},
        FramingCase {
            {"BangWithItsOwnCommandEndWritesZeroBytes"}, {"--command-end", "none"}, "command-end=none zero=no"},
        FramingCase {{"BangWithAnotherCommandEnd"}, {"--command-end", "\\n"}, "command-end=0a zero=no start=21"},
        // One dialect by two names: the user reads back the one given.
        FramingCase {{"ModbusTcpToldByItsName"}, {"--protocol", "Modbus-TCP"}, "protocol=modbus-tcp"},
        FramingCase {{"ModbusUdpToldByItsName"}, {"--protocol", "modbus-udp"}, "protocol=modbus-udp"},
        FramingCase {{"UnknownProtocol"},
                     {"--protocol", "modbus"},
                     "--protocol: \"modbus\" is not bang, lines, raw, modbus-rtu, modbus-udp or modbus-tcp"},
        FramingCase {{"BadEscape"}, {"--answer-end", "\\q"}, "--answer-end: \"\\q\" is not bytes"},
        FramingCase {{"GapNotANumber"}, {"--answer-gap", "soon"}, "--answer-gap: \"soon\""},
        FramingCase {{"NothingEndsAnAnswer"}, {"--answer-end", "none"}, "--answer-end none with no --answer-gap"},
        FramingCase {
            {"RawWithGapOff"}, {"--protocol", "raw", "--answer-gap", "off"}, "nothing would ever end an answer"}),
    kRowName);

class SettingsFile : public ::testing::Test {
protected:
    QString Write(const QByteArray& text)
    {
        QFile file(folder.filePath(QStringLiteral("quillon.conf")));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return file.fileName();
    }
    // What a start with this settings file and these arguments uses.
    QString Started(const QByteArray& fileText, const QStringList& arguments)
    {
        const QString path = Write(fileText);
        const StartRequest request = ParseCommandLine(QStringList {"Quillon", "--config", path} + arguments);
        const BuiltOptions built = BuildOptions(ReadSettingsFile(path), request.given);
        return built.error.isEmpty() ? Summary(built.options) : built.error;
    }
    QTemporaryDir folder;
};

TEST_F(SettingsFile, HoldsTheOptionsByTheirNamesAndTheCommandLineWins)
{
    EXPECT_EQ(Started("port=ttyUSB0\nbaud=115200\nudp-port=7778\nallow=127.0.0.1, 10.0.0.0/8\nno-setup=true\n",
                      {"--baud", "9600"}),
              "ttyUSB0 9600 8N1 flow=none udp=7778 listen=:: allow=127.0.0.1,10.0.0.0/8 setup=no headless=no");
    // A list given on the command line replaces the file's whole.
    EXPECT_EQ(Started("allow=127.0.0.1, 10.0.0.0/8\n", {"--allow", "192.0.2.0/24"}),
              "ttyS0 9600 8N1 flow=none udp=7777 listen=:: allow=192.0.2.0/24 setup=yes headless=no");
}

TEST_F(SettingsFile, AWrongValueInItIsNamedAsSuch)
{
    const QString path = Write("baud=9600\n\nparity=sometimes\n");
    const BuiltOptions built = BuildOptions(ReadSettingsFile(path), {});
    EXPECT_EQ(built.error,
              QStringLiteral("--parity: \"sometimes\" is not none, odd, even, mark or space (in the "
                             "settings file %1, line 3)")
                  .arg(path));
}

// Single quotes hold a value as double quotes do, commas and all.
TEST_F(SettingsFile, SingleQuotesAreTakenAsDoubleQuotesAre)
{
    EXPECT_EQ(Started("port='ttyUSB0'\nallow='127.0.0.1, 10.0.0.0/8'\n", {}),
              "ttyUSB0 9600 8N1 flow=none udp=7777 listen=:: allow=127.0.0.1,10.0.0.0/8 setup=yes headless=no");
}

// A quote left open runs on into the next line; the refusal stays one.
TEST_F(SettingsFile, AValueQuotedAcrossLinesIsRefusedInOneLine)
{
    const QString error = Started("allow=127.0.0.1,\"10.0.0.0/8\nprotocol=lines\n", {});
    EXPECT_TRUE(error.startsWith(QStringLiteral("--allow: \"10.0.0.0/8\\nprotocol=lines\" is not")))
        << error.toStdString();
}

// Whatever the file holds, a key it has by mistake is refused whole: no
// value of the file is used.
TEST_F(SettingsFile, AnUnknownKeyRefusesTheWholeFile)
{
    const SettingsFileValues read = ReadSettingsFile(Write("baud=115200\nudp_port=7778\n"));
    EXPECT_TRUE(read.values.empty());
    EXPECT_TRUE(read.error.endsWith(QStringLiteral("line 2: \"udp_port\" is not a setting Quillon knows; did you mean "
                                                   "\"udp-port\"?")))
        << read.error.toStdString();
}

TEST_F(SettingsFile, AcceptedChoicesAreWrittenBackAndReadTheSameWay)
{
    const QString path = folder.filePath(QStringLiteral("new.conf"));
    EXPECT_TRUE(ReadSettingsFile(path).values.empty());
    LineSettings accepted;
    accepted.port = QStringLiteral("/dev/serial/by-id/usb-FTDI_A1-if00-port0");
    accepted.baudRate = 57600;
    accepted.parity = QSerialPort::OddParity;
    accepted.flowControl = QSerialPort::SoftwareControl;
    for (const QString& port : {accepted.port, QStringLiteral("/tmp/a port, with; \"all\" #'=")}) {
        SCOPED_TRACE(port.toStdString());
        accepted.port = port;
        EXPECT_EQ(SaveLineSettings(path, accepted), QString());
        const BuiltOptions built = BuildOptions(ReadSettingsFile(path), {});
        ASSERT_TRUE(built.error.isEmpty()) << built.error.toStdString();
        EXPECT_EQ(built.options.line.settings, accepted);
    }
}

// The user's file keeps its comments, its order and its other settings:
// only the lines of the settings chosen change, and those it lacks are
// added where they will be read.
TEST_F(SettingsFile, SavingChangesOnlyTheLinesOfTheChosenSettings)
{
    LineSettings accepted;
    accepted.port = QStringLiteral("/dev/pts/7");
    accepted.baudRate = 19200;
    const QByteArray rest = "data-bits=8\nstop-bits=1\nparity=none\nflow=none\n";
    struct Case {
        const char* what;
        QByteArray before;
        QByteArray after;
    } cases[] = {
        {"settings in place",
         "# the lab's bridge\n; port of the scale\n  port = /dev/ttyUSB0\n\nudp-port=7778\nbaud=9600\n" + rest,
         "# the lab's bridge\n; port of the scale\n  port=/dev/pts/7\n\nudp-port=7778\nbaud=19200\n" + rest},
        {"settings missing", "# only this\nprotocol=lines",
         "# only this\nprotocol=lines\nport=/dev/pts/7\nbaud=19200\n" + rest},
        {"a general section", "[General]\nudp-port=7778\n",
         "[General]\nudp-port=7778\nport=/dev/pts/7\nbaud=19200\n" + rest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = Write(c.before);
        ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
        EXPECT_EQ(SaveLineSettings(path, accepted), QString());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll().toStdString(), c.after.toStdString());
        EXPECT_EQ(QFile::permissions(path), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    }
}

}  // namespace
}  // namespace quillon::test

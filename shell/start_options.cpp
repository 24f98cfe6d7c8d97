#include "shell/start_options.h"

#include "platform/com_setup_choices.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>

#include <limits>

namespace quillon {

namespace {

// Names a script or a settings file may rely on; the file uses them
// without the leading dashes.
const QStringList kValueOptions = {"port", "baud", "data-bits", "stop-bits", "parity", "flow",
                                   "udp-port", "listen", "allow", "answer-timeout", "config", "log"};
const QStringList kSwitches = {"one-at-a-time", "no-setup", "headless", "monitor"};

QString Wrong(const QString& name, const QString& value, const QString& expected)
{
    return QStringLiteral("--%1: \"%2\" is not %3").arg(name, value, expected);
}

// The entry of `entries` that `value` names, without regard to case.
std::optional<int> EntryIndex(const QStringList& entries, const QString& value)
{
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (entries[i].compare(value, Qt::CaseInsensitive) == 0)
            return int(i);
    }
    return std::nullopt;
}

// A whole number from `least` to `most`, or nothing.
std::optional<int> NumberIn(const QString& value, int least, int most)
{
    bool number = false;
    const int parsed = value.toInt(&number);
    return number && parsed >= least && parsed <= most ? std::optional(parsed) : std::nullopt;
}

bool IsTrue(const QString& value)
{
    return value.isEmpty() || value == u"true" || value == u"1" || value == u"yes";
}

// Applies one option; returns what is wrong with it, if anything.
QString Apply(StartOptions& options, const QString& name, const QStringList& values)
{
    const QString value = values.isEmpty() ? QString() : values.back().trimmed();
    if (name == u"port") {
        if (value.isEmpty())
            return QStringLiteral("--port: the name of a serial port is missing");
        options.port = value;
    } else if (name == u"baud") {
        const std::optional<int> rate = NumberIn(value, 1, std::numeric_limits<int>::max());
        if (!rate)
            return Wrong(name, value, QStringLiteral("a number of bits per second"));
        if (const auto entry = EntryIndex(BaudRateEntries(), value); entry && *entry > 0) {
            options.baudRate = TBaudRate(*entry);
        } else {
            options.baudRate = TBaudRate::brCustom;
            options.customBaudRate = *rate;
        }
    } else if (name == u"data-bits") {
        const auto entry = EntryIndex(DataBitsEntries(), value);
        if (!entry)
            return Wrong(name, value, QStringLiteral("5, 6, 7 or 8"));
        options.dataBits = TDataBits(*entry);
    } else if (name == u"stop-bits") {
        const auto entry = EntryIndex(StopBitsEntries(), value);
        if (!entry)
            return Wrong(name, value, QStringLiteral("1, 1.5 or 2"));
        options.stopBits = TStopBits(*entry);
    } else if (name == u"parity") {
        const auto entry = EntryIndex(ParityEntries(), value);
        if (!entry)
            return Wrong(name, value, QStringLiteral("none, odd, even, mark or space"));
        options.parity = TParityBits(*entry);
    } else if (name == u"flow") {
        const auto entry = EntryIndex(FlowControlEntries(), value);
        if (!entry || *entry == kFlowCustom)
            return Wrong(name, value, QStringLiteral("none, hardware or software"));
        options.flowPreset = *entry;
    } else if (name == u"udp-port") {
        const std::optional<int> port = NumberIn(value, 1, 65535);
        if (!port)
            return Wrong(name, value, QStringLiteral("a UDP port from 1 to 65535"));
        options.udpPort = *port;
    } else if (name == u"listen") {
        const QHostAddress address(value);
        if (address.protocol() != QAbstractSocket::IPv4Protocol)
            return Wrong(name, value, QStringLiteral("an IPv4 address of this machine"));
        options.listen = address;
    } else if (name == u"allow") {
        QList<Subnet> subnets;
        for (const QString& given : values) {
            for (const QString& part : given.split(u',', Qt::SkipEmptyParts)) {
                const std::optional<Subnet> subnet = Subnet::Parse(part);
                if (!subnet)
                    return Wrong(name, part.trimmed(), QStringLiteral("an IPv4 address or ADDRESS/PREFIX"));
                subnets.append(*subnet);
            }
        }
        options.allowed = AllowList(subnets);
    } else if (name == u"one-at-a-time") {
        options.oneAtATime = IsTrue(value);
    } else if (name == u"answer-timeout") {
        const std::optional<int> ms = NumberIn(value, 1, 3600000);
        if (!ms)
            return Wrong(name, value, QStringLiteral("a number of milliseconds from 1 to 3600000"));
        options.answerTimeoutMs = *ms;
    } else if (name == u"no-setup") {
        options.noSetup = IsTrue(value);
    } else if (name == u"headless") {
        options.headless = IsTrue(value);
    } else if (name == u"config") {
        options.config = value;
    } else if (name == u"log") {
        if (value.isEmpty())
            return QStringLiteral("--log: the name of the log file is missing");
        options.log = value;
    } else if (name == u"monitor") {
        options.monitor = IsTrue(value);
    }
    return {};
}

}  // namespace

LineSettings StartOptions::Line(LineSettings base) const
{
    if (port)
        base.Port = *port;
    if (baudRate)
        base.BaudRate = *baudRate;
    if (customBaudRate)
        base.CustomBaudRate = *customBaudRate;
    if (dataBits)
        base.DataBits = *dataBits;
    if (stopBits)
        base.StopBits = *stopBits;
    if (parity)
        base.Parity = *parity;
    if (flowPreset)
        ApplyFlowPreset(base.FlowControl, *flowPreset);
    return base;
}

StartRequest ParseCommandLine(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Joins one serial port to the local network: commands arrive as UDP datagrams, answers go back to the "
        "controller that asked."));
    const QCommandLineOption help(QStringList {"h", "help"}, QStringLiteral("Show this help and exit."));
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("Show the version and exit."));
    parser.addOption(help);
    parser.addOption(version);
    parser.addOptions({
        {"port", "Serial port: a name from the Setup list (ttyUSB0) or a device path.", "NAME"},
        {"baud", "Bits per second (default 9600).", "N"},
        {"data-bits", "5, 6, 7 or 8 (default 8).", "BITS"},
        {"stop-bits", "1, 1.5 or 2 (default 1).", "BITS"},
        {"parity", "none, odd, even, mark or space (default none).", "PARITY"},
        {"flow", "Flow control: none, hardware or software (default none).", "FLOW"},
        {"udp-port", "UDP port for commands and answers (default 7777).", "N"},
        {"listen", "Listen on this IPv4 address only (default: every IPv4 address).", "ADDRESS"},
        {"allow", "Take commands only from this address or network; repeat for more (default: everyone).",
         "ADDRESS[/PREFIX]"},
        {"one-at-a-time", "One command on the line at a time: commands from several controllers queue, and each "
                          "answer goes to the controller that sent its command."},
        {"answer-timeout", "With --one-at-a-time, how long to wait for an answer before the next command goes out "
                           "(default 1000).", "MS"},
        {"no-setup", "Skip the Setup dialog and use the settings given."},
        {"headless", "Run without a window or display; failures and line changes go to standard error."},
        {"config", "Settings file (INI) that holds any of these options; the Setup dialog's choices are saved to it.",
         "FILE"},
        {"log", "Write every datagram, command, answer and failure to this file, one line each (rotated at 10 MiB, "
                "5 files kept).", "FILE"},
        {"monitor", "Open the traffic monitor with the window."},
    });

    StartRequest request;
    const QString program = QFileInfo(arguments.value(0, QStringLiteral("Quillon"))).fileName();
    if (!parser.parse(arguments)) {
        request.then = StartRequest::Then::ExitUsage;
        request.text = QStringLiteral("%1: %2 (see --help)").arg(program, parser.errorText());
        return request;
    }
    if (parser.isSet(help)) {
        request.then = StartRequest::Then::ExitSuccess;
        request.text = parser.helpText();
        return request;
    }
    if (parser.isSet(version)) {
        request.then = StartRequest::Then::ExitSuccess;
        request.text = QStringLiteral("Quillon %1\n").arg(QStringLiteral(QUILLON_VERSION));
        return request;
    }
    if (!parser.positionalArguments().isEmpty()) {
        request.then = StartRequest::Then::ExitUsage;
        request.text = QStringLiteral("%1: unexpected argument \"%2\" (see --help)")
                           .arg(program, parser.positionalArguments().front());
        return request;
    }
    for (const QString& name : kValueOptions) {
        if (parser.isSet(name))
            request.given[name] = parser.values(name);
    }
    for (const QString& name : kSwitches) {
        if (parser.isSet(name))
            request.given[name] = QStringList {QStringLiteral("true")};
    }
    return request;
}

OptionValues ReadSettingsFile(const QString& path)
{
    OptionValues values;
    if (!QFileInfo::exists(path))
        return values;
    const QSettings file(path, QSettings::IniFormat);
    for (const QString& name : kValueOptions + kSwitches) {
        if (name == u"config" || !file.contains(name))
            continue;
        const QVariant value = file.value(name);
        values[name] = value.typeId() == QMetaType::QStringList ? value.toStringList() : QStringList {value.toString()};
    }
    return values;
}

BuiltOptions BuildOptions(const OptionValues& fromFile, const OptionValues& fromCommandLine)
{
    BuiltOptions built;
    for (const OptionValues* source : {&fromFile, &fromCommandLine}) {
        for (const auto& [name, values] : *source) {
            const QString error = Apply(built.options, name, values);
            if (!error.isEmpty()) {
                built.error = source == &fromFile ? QStringLiteral("%1 (in the settings file)").arg(error) : error;
                return built;
            }
        }
    }
    return built;
}

void SaveLineSettings(const QString& path, const LineSettings& settings)
{
    QSettings file(path, QSettings::IniFormat);
    file.setValue(QStringLiteral("port"), settings.Port);
    file.setValue(QStringLiteral("baud"), BaudRateValue(settings.BaudRate, settings.CustomBaudRate));
    file.setValue(QStringLiteral("data-bits"), DataBitsEntries().at(int(settings.DataBits)));
    file.setValue(QStringLiteral("stop-bits"), StopBitsEntries().at(int(settings.StopBits)));
    file.setValue(QStringLiteral("parity"), ParityEntries().at(int(settings.Parity)).toLower());
    const int preset = ChoicesFor(settings, {}).flowControl;
    if (preset == kFlowCustom)
        file.remove(QStringLiteral("flow"));
    else
        file.setValue(QStringLiteral("flow"), FlowControlEntries().at(preset).toLower());
}

}  // namespace quillon

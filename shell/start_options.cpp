/*
 * Carries the options from text to a bridge configuration. The command line is parsed into raw
 * values by option name, those are applied over the settings file's values through the option
 * table, and combinations that cannot work are refused. ConfigFor then lays the result over the
 * dialect's framing for one line. The option table drives parsing, help, the settings file and the
 * write-back alike, so a row's fields decide where an option appears.
 */
#include "shell/start_options.h"

#include "platform/path_check.h"
#include "shell/broker_options.h"
#include "shell/one_line.h"
#include "shell/tls_files.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QSettings>
#include <QSysInfo>

namespace quillon {

namespace {

QString HelpOf(const OptionRow& row)
{
    return row.defaultText.isEmpty() ? row.help : QStringLiteral("%1 Default: %2.").arg(row.help, row.defaultText);
}

// Strips the folder, so /usr/bin/quillon is told as quillon; an empty argument list falls back to
// the default name.
QString Program(const QStringList& arguments)
{
    return QFileInfo(arguments.value(0, QStringLiteral("Quillon"))).fileName();
}

}  // namespace

// The order of the checks decides which outcome wins: a parse error comes before --help, --help
// before --version, and a stray argument is reported only when neither was asked for. Values are
// not checked here, only gathered for BuildOptions.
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
    for (const OptionRow& row : OptionTable())
        parser.addOption(QCommandLineOption(row.name, HelpOf(row), row.valueName));

    StartRequest request;
    const QString program = Program(arguments);
    if (!parser.parse(arguments)) {
        request.then = StartRequest::Then::ExitUsage;
        request.text = QStringLiteral("%1: %2 (see --help)").arg(program, parser.errorText());
        return request;
    }
    if (parser.isSet(help)) {
        request.then = StartRequest::Then::ExitSuccess;
        // The parser runs before the application exists and cannot know the
        // program's name, so the usage line is ours.
        const QString text = parser.helpText();
        // Everything before the first line break of the help text is the parser's own usage line,
        // which this one replaces.
        request.text = QStringLiteral("Usage: %1 [options]").arg(program) + text.mid(text.indexOf(u'\n'));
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
    // Only options really given are stored, so a default never overrides the settings file. An
    // option given twice keeps both values in order, and a switch gets the single value "true" so
    // that every row receives a list.
    for (const OptionRow& row : OptionTable()) {
        if (parser.isSet(row.name))
            request.given[row.name] =
                row.valueName.isEmpty() ? QStringList {QStringLiteral("true")} : parser.values(row.name);
    }
    return request;
}

SettingsFileValues ReadSettingsFile(const QString& path)
{
    QStringList known;
    for (const OptionRow& row : OptionTable()) {
        if (row.inSettingsFile)
            known.append(row.name);
    }
    return ReadSettingsFile(path, known);
}

// Stops at the first problem. The options are then only partly built, so they are of use only when
// the error is empty.
BuiltOptions BuildOptions(const SettingsFileValues& file, const OptionValues& fromCommandLine)
{
    BuiltOptions built;
    if (!file.error.isEmpty()) {
        built.error = file.error;
        return built;
    }
    const OptionValues& fromFile = file.values;
    // The file goes first and the command line over it: tcp-port 7001 in the file and 7002 on the
    // command line end as 7002. Within a source, options are applied in table order, not in the
    // order typed. A wrong value in the file is an error even if the command line gives the same
    // option.
    for (const OptionValues* source : {&fromFile, &fromCommandLine}) {
        for (const OptionRow& row : OptionTable()) {
            const auto given = source->find(row.name);
            if (given == source->end())
                continue;
            const QString error = OneLine(row.apply(built.options, given->second));
            if (!error.isEmpty()) {
                built.error = source == &fromFile ? QStringLiteral("%1 (in the settings file)").arg(error) : error;
                return built;
            }
        }
    }
    StartOptions& options = built.options;
    // Combinations are judged only now, with both sources applied, so that udp-port off in the
    // file is fine when the command line brings a --tcp-port.
    if (options.udpPort == kNoPort && options.tcpPort == kNoPort && options.connectHost.isEmpty()
        && options.mqtt.isEmpty()) {
        built.error = QStringLiteral("--udp-port off with no --tcp-port, --connect or --mqtt: no controller could "
                                     "reach the bridge; give one of them");
        return built;
    }
    if (options.remotePort && options.tcpPort == kNoPort) {
        built.error = QStringLiteral("--rfc2217 makes --tcp-port a remote serial port: give --tcp-port");
        return built;
    }
    if (!options.allowed.Names().isEmpty() && options.tlsClientCa.isEmpty()) {
        built.error = QStringLiteral("--allow cn=%1: names come from client certificates; give --tls-client-ca "
                                     "(with --tls-cert and --tls-key)")
                          .arg(options.allowed.Names().front());
        return built;
    }
    if (const QString problem = TlsFilesProblem(options.tlsCert, options.tlsKey, options.tlsClientCa);
        !problem.isEmpty()) {
        built.error = problem;
        return built;
    }
    if (const QString problem = CheckBrokerOptions(options); !problem.isEmpty()) {
        built.error = problem;
        return built;
    }
    // Asks for the merged framing rather than the options alone, because the answer's end or gap
    // may come from the dialect when the user gave neither.
    const Framing framing = ConfigFor(built.options, built.options.line).rules.framing;
    if (framing.answerEnd.isEmpty() && !framing.answerGap) {
        built.error = QStringLiteral("--answer-end none with no --answer-gap: nothing would ever end an answer; "
                                     "give an answer's end, or a gap (auto, or milliseconds)");
    }
    return built;
}

// A name the user gave is returned untouched. Otherwise host lab3.example and port /dev/ttyUSB0
// give lab3-ttyUSB0: the host is cut at its first dot, the port loses its folder, and spaces
// anywhere in the result become underscores.
QString InstanceName(const StartOptions& options)
{
    if (!options.name.isEmpty())
        return options.name;
    QString host = QSysInfo::machineHostName().section(u'.', 0, 0);
    if (host.isEmpty())
        host = QStringLiteral("localhost");
    return QStringLiteral("%1-%2").arg(host, QFileInfo(options.line.port).fileName()).replace(u' ', u'_');
}

bool NamesItself(const StartOptions& options)
{
    return !options.name.isEmpty() || !options.mqtt.isEmpty() || options.metricsPort != 0;
}

QString DialectName(const StartOptions& options)
{
    return QString::fromLatin1(options.dialect->name);
}

// Depends on the line's speed and character format, so a configuration built for one line must be
// built again when those settings change.
BridgeConfig ConfigFor(const StartOptions& options, const LineSettings& line)
{
    // Start bit, data bits, parity and stop bits: 8 data bits, no parity and one stop make 1 + 8 +
    // 0 + 1 = 10, and with even parity 11. One and a half stop bits count as two.
    const int bitsPerCharacter = 1 + int(line.dataBits) + (line.parity == QSerialPort::NoParity ? 0 : 1)
        + (line.stopBits == QSerialPort::OneStop ? 1 : 2);
    BridgeConfig config {.line = line,
                         .listenAddress = options.listen,
                         .udpPort = options.udpPort,
                         .tcp = {.port = options.tcpPort,
                                 .maxClients = options.tcpMaxClients,
                                 .kickOldest = options.tcpKickOldest,
                                 .idleTimeoutS = options.tcpIdleTimeoutS,
                                 .dialHost = options.connectHost,
                                 .dialPort = options.connectPort,
                                 .remotePort = options.remotePort,
                                 .remotePortLocked = options.remotePortLocked,
                                 .tlsServer = options.tlsServer,
                                 .tlsClient = options.tlsClient}};
    ForwardingRules& rules = config.rules;
    rules.dialect = options.dialect;
    rules.allowed = options.allowed;
    // Either the user or the dialect can ask for this; otherwise the answer timeout given is not
    // passed on and the rules keep their own.
    if (options.oneAtATime || options.dialect->oneAtATime)
        rules.answerTimeoutMs = options.answerTimeoutMs;
    Framing& framing = rules.framing;
    // Fills the whole framing from the dialect, so it has to come before the user's parts below,
    // which it would otherwise overwrite.
    framing = FramingOn(*options.dialect, line.baudRate, bitsPerCharacter);
    // A command's end of the user's own makes the datagram data: the zero
    // byte that ends a plain start's text would cut binary commands short.
    if (options.commandEnd) {
        framing.commandEnd = *options.commandEnd;
        framing.zeroEndsText = false;
    }
    // A part given as empty still replaces the dialect's, which a test for emptiness would not
    // allow.
    framing.answerStart = options.answerStart.value_or(framing.answerStart);
    framing.answerEnd = options.answerEnd.value_or(framing.answerEnd);
    framing.answerSuffix = options.answerSuffix.value_or(framing.answerSuffix);
    // Off removes a gap the dialect set, while an option not given leaves that gap in place.
    if (options.answerGap) {
        switch (options.answerGap->kind) {
        case AnswerGapChoice::Kind::Off: framing.answerGap.reset(); break;
        case AnswerGapChoice::Kind::SilentInterval:
            framing.answerGap = SilentInterval(line.baudRate, bitsPerCharacter);
            break;
        case AnswerGapChoice::Kind::Milliseconds:
            framing.answerGap = std::chrono::milliseconds(options.answerGap->ms);
            break;
        }
    }
    // A variable that is unset or not a number reads as 0, which leaves the usual interval.
    if (const int reopenMs = qEnvironmentVariableIntValue("QUILLON_REOPEN_INTERVAL_MS"); reopenMs > 0)
        config.reopenIntervalMs = reopenMs;
    return config;
}

// Has to run before the ConfigFor whose result is used, as that copies the two configurations. On
// failure both are left empty, replacing what was there; without a certificate they are empty too,
// but the text returned is empty as well.
QString LoadTls(StartOptions& options)
{
    TlsSetup tls = ReadTlsFiles(options.tlsCert, options.tlsKey, options.tlsClientCa);
    options.tlsServer = std::move(tls.server);
    options.tlsClient = std::move(tls.client);
    return tls.error;
}

// Sets only the rows that can write back a line setting, so other keys already in the file stay as
// they are.
QString SaveLineSettings(const QString& path, const LineSettings& settings)
{
    if (const QString problem = PathProblem(path, PathUse::Replaced); !problem.isEmpty())
        return problem;
    QSettings file(path, QSettings::IniFormat);
    for (const OptionRow& row : OptionTable()) {
        if (row.saved)
            file.setValue(row.name, row.saved(settings));
    }
    // Forces the write now; without it the status below could not tell of a failed write.
    file.sync();
    return file.status() == QSettings::NoError ? QString() : QStringLiteral("%1 could not be written").arg(path);
}

}  // namespace quillon

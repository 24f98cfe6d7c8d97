/*
 * Turns the program's arguments and its settings file into one checked StartOptions, and that into
 * the configuration of a bridge. OptionTable drives the work: its rows register the command line's
 * options, name the file's keys, apply the values and write line settings back. ParseCommandLine
 * and ReadSettingsFile gather raw values only; BuildOptions then applies both, has ChooseMode set
 * the mode and runs the checks that mode needs. Problems travel as text, where empty means none,
 * and the first one found ends the work. ConfigFor and InstanceName derive what a bridge needs
 * from the finished options, and SaveLineSettings carries accepted line settings back to the file.
 */
#include "shell/start/start_options.h"

#include "forwarding/peer.h"
#include "shell/start/broker_options.h"
#include "shell/start/nearest_name.h"
#include "shell/start/one_line.h"
#include "shell/start/remote_url.h"
#include "shell/start/settings_file_write.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QSysInfo>

namespace quillon {

namespace {

// Both texts go into one arg call, which fills the places in a single pass: a percent sign with a
// digit inside a row's help is left as it is.
QString HelpOf(const OptionRow& row)
{
    return row.defaultText.isEmpty() ? row.help : QStringLiteral("%1 Default: %2.").arg(row.help, row.defaultText);
}

// Only the last part of the path is shown, so "/usr/bin/Quillon" gives "Quillon". An empty
// argument list falls back to the same word.
QString Program(const QStringList& arguments)
{
    return QFileInfo(arguments.value(0, QStringLiteral("Quillon"))).fileName();
}

// The mode the options ask for; a client command runs no bridge, so it
// stands alone.
// Beyond this machine the console needs to know who is asking.
QString CheckWebOptions(const StartOptions& options)
{
    const WebOptions& web = options.web;
    // Port 0 means no console. The checks below can therefore count on a real port.
    if (web.port == 0) {
        if (!web.users.isEmpty())
            return QStringLiteral("--web-users names who may use the console: give --web too");
        return {};
    }
    // A loopback address needs no further proof of who is asking. Elsewhere either a users file or
    // a client CA is enough; both together are allowed.
    if (!web.address.isLoopback() && web.users.isEmpty() && options.tls.clientCa.isEmpty())
        return QStringLiteral("--web %1 serves the console beyond this machine: give --web-users FILE "
                              "(Quillon --hash-password makes its lines), or --tls-client-ca for client "
                              "certificates, or serve on 127.0.0.1")
            .arg(HostBeforePort(web.address.toString()) + u':' + QString::number(web.port));
    // Port numbers alone are compared, so a shared number is refused even on different addresses.
    // The UDP port is left out because UDP and TCP number their ports separately. Metrics that are
    // off have port 0, which cannot match here since the console's port is not 0.
    if (web.port == options.listen.tcpPort || (web.port == options.metrics.port))
        return QStringLiteral("--web %1: that port is the bridge's own already; give the console a port of its own")
            .arg(web.port);
    return {};
}

// Returns what is wrong with the combination, or empty once `options.mode` is set. On a problem
// the mode keeps the value it had.
QString ChooseMode(StartOptions& options)
{
    // The pointers reach into `options`, so the loop below reads the values as given. An empty
    // value counts as the command not being asked for.
    const std::pair<const char*, const QString*> clients[] = {
        {"status", &options.status}, {"attach", &options.attach}, {"fleet", &options.fleet}};
    QStringList given;
    for (const auto& [name, value] : clients) {
        if (!value->isEmpty())
            given.append(QStringLiteral("--") + QLatin1StringView(name));
    }
    if (options.browse)
        given.append(QStringLiteral("--browse"));
    if (options.hashPassword)
        given.append(QStringLiteral("--hash-password"));
    // The virtual port is settled first and returns on its own, so the checks after it concern
    // client commands and bridges only.
    const VirtualPortOptions& virtualPort = options.virtualPort;
    if (!virtualPort.link.isEmpty() && !given.isEmpty())
        return QStringLiteral("--virtual-port and %1 each run alone: give one of them").arg(given.front());
    if (!virtualPort.remote.isEmpty() && virtualPort.link.isEmpty())
        return QStringLiteral("--remote is the line behind a virtual port: give --virtual-port PATH");
    if (!virtualPort.link.isEmpty()) {
        if (virtualPort.remote.isEmpty())
            return QStringLiteral("--virtual-port needs --remote URL, the remote line it stands for");
        // Looks at whether --port was given, not at the port's name, since the line settings can
        // hold a port without it.
        if (options.line.portGiven)
            return QStringLiteral("--virtual-port makes a port of its own and opens none: leave out --port");
        options.mode = Mode::VirtualPort;
        return {};
    }
    // With --status and --browse both given, the text reads "--status and --browse each run alone:
    // give one of them".
    if (given.size() > 1)
        return QStringLiteral("%1 each run alone: give one of them").arg(given.join(QStringLiteral(" and ")));
    if (!given.isEmpty() && options.headless)
        return QStringLiteral("%1 runs no bridge: leave out --headless").arg(given.front());
    if (options.json && options.status.isEmpty() && options.fleet.isEmpty() && !options.browse)
        return QStringLiteral("--json prints the answer of --status, --fleet or --browse as JSON: give one of them");
    if (options.watch && options.fleet.isEmpty() && !options.browse)
        return QStringLiteral("--watch keeps the list of --fleet or --browse on the screen: give one of them");
    // --mdns-type also names a type --browse looks for.
    if (!options.mdns.announce && !options.mdns.name.isEmpty())
        return QStringLiteral("--mdns-name shapes the announcement: give --mdns too");
    if (!options.mdns.announce && !options.browse && !options.mdns.tcpType.isEmpty())
        return QStringLiteral("--mdns-type shapes the announcement: give --mdns too, or --browse to look for it");
    // At most one client command is left at this point, and none together with --headless, so the
    // order of these branches decides nothing.
    if (!options.status.isEmpty())
        options.mode = Mode::Status;
    else if (!options.attach.isEmpty())
        options.mode = Mode::Attach;
    else if (!options.fleet.isEmpty())
        options.mode = Mode::Fleet;
    else if (options.browse)
        options.mode = Mode::Browse;
    else if (options.hashPassword)
        options.mode = Mode::HashPassword;
    else
        options.mode = options.headless ? Mode::Headless : Mode::Window;
    return {};
}

}  // namespace

// Uses the parser's `parse`, which reports problems instead of ending the process, and leaves the
// exit to the caller through `then`. The order of the checks sets what wins: a parse error comes
// before --help, --help before --version, and both before a stray argument.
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
    // A new row in the table is accepted and listed in the help without a change here. An empty
    // value name makes the option a switch that takes no value.
    for (const OptionRow& row : OptionTable())
        parser.addOption(QCommandLineOption(row.name, HelpOf(row), row.valueName));

    StartRequest request;
    const QString program = Program(arguments);
    if (!parser.parse(arguments)) {
        request.then = StartRequest::Then::ExitUsage;
        QString suggestion;
        // The list of unknown names is empty when parsing failed for another reason, such as a
        // missing value; no suggestion is made then.
        if (const QStringList unknown = parser.unknownOptionNames(); !unknown.isEmpty()) {
            QStringList known;
            for (const OptionRow& row : OptionTable())
                known.append(row.name);
            if (const QString nearest = Nearest(unknown.front(), known); !nearest.isEmpty())
                suggestion = QStringLiteral("; did you mean --%1?").arg(nearest);
        }
        // The parser's sentence ends in a full stop, which has to go before the suggestion can
        // continue it: "Unknown option 'tcp-prt'." becomes "Unknown option 'tcp-prt'; did you mean
        // --tcp-port?" when that is the nearest name.
        QString error = parser.errorText();
        if (!suggestion.isEmpty() && error.endsWith(u'.'))
            error.chop(1);
        request.text = QStringLiteral("%1: %2%3 (see --help)").arg(program, error, suggestion);
        return request;
    }
    if (parser.isSet(help)) {
        request.then = StartRequest::Then::ExitSuccess;
        // The parser runs before the application exists and cannot know the
        // program's name, so the usage line is ours.
        const QString text = parser.helpText();
        // Keeps the parser's text from its first line break on, which replaces just its own usage
        // line.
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
    // Only options that were really given get an entry, so that BuildOptions does not override the
    // file with defaults. A switch has no value of its own and is stored as "true", while repeated
    // values stay in order: --web 8080 --web 9090 gives both, 8080 first.
    for (const OptionRow& row : OptionTable()) {
        if (parser.isSet(row.name))
            request.given[row.name] =
                row.valueName.isEmpty() ? QStringList {QStringLiteral("true")} : parser.values(row.name);
    }
    return request;
}

// Rows kept out of the settings file are not passed on as known, so such a key is refused like a
// misspelt one.
SettingsFileValues ReadSettingsFile(const QString& path)
{
    QStringList known;
    for (const OptionRow& row : OptionTable()) {
        if (row.inSettingsFile)
            known.append(row.name);
    }
    return ReadSettingsFile(path, known);
}

// The caller must look at `error` before using `options`, which may be only partly filled when a
// check fails.
BuiltOptions BuildOptions(const SettingsFileValues& file, const OptionValues& fromCommandLine)
{
    BuiltOptions built;
    if (!file.error.isEmpty()) {
        built.error = file.error;
        return built;
    }
    const OptionValues& fromFile = file.values;
    // The file goes first and the command line second into the same options, so the command line
    // has the last word. A wrong value in the file still stops the start, even where the command
    // line gives that option again. Within one source the rows apply in table order, not in the
    // order the user wrote them.
    for (const OptionValues* source : {&fromFile, &fromCommandLine}) {
        for (const OptionRow& row : OptionTable()) {
            const auto given = source->find(row.name);
            if (given == source->end())
                continue;
            const QString wrong = row.apply(built.options, given->second);
            if (!wrong.isEmpty()) {
                const QString error = OneLine(QStringLiteral("--%1: %2").arg(row.name, wrong));
                // The address of the source tells where the value came from; only a value from the
                // file gets the path added.
                if (source != &fromFile) {
                    built.error = error;
                } else {
                    // The line number is left out when the file's reader recorded none, or
                    // recorded 0.
                    const auto line = file.lines.find(row.name);
                    built.error = QStringLiteral("%1 (in the settings file %2%3)")
                                      .arg(error, file.path,
                                           line == file.lines.end() || line->second == 0
                                               ? QString()
                                               : QStringLiteral(", line %1").arg(line->second));
                }
                return built;
            }
        }
    }
    StartOptions& options = built.options;
    // Has to come after both sources are applied, since the mode depends on their combination, and
    // before the checks below, which branch on it.
    if (const QString problem = ChooseMode(options); !problem.isEmpty()) {
        built.error = problem;
        return built;
    }
    const ListenOptions& listen = options.listen;
    // The window saves the Setup dialog's choices to a new settings file;
    // without a window nothing ever would, and the start would go on the
    // defaults unseen.
    if (options.mode == Mode::Headless && !options.config.isEmpty() && !QFileInfo::exists(options.config)) {
        built.error = QStringLiteral("--config: %1 does not exist, and without a window nothing would write it; "
                                     "give the settings file's path, or leave --config out")
                          .arg(options.config);
        return built;
    }
    if (options.mode == Mode::VirtualPort) {
        const std::optional<RemoteUrl> remote = ParseRemoteUrl(options.virtualPort.remote);
        // A TLS remote needs the certificate and the key, so giving just one of them is an error
        // here. In other cases the TLS files get the general check.
        if (remote && remote->tls && (options.tls.cert.isEmpty() || options.tls.key.isEmpty()))
            built.error = QStringLiteral("--remote %1: TLS needs --tls-cert and --tls-key, as --connect does")
                              .arg(options.virtualPort.remote);
        else
            built.error = TlsFilesProblem(options.tls.cert, options.tls.key, options.tls.clientCa);
        return built;
    }
    // Client commands run no bridge and skip the listener checks. Past this block the mode is
    // Window or Headless.
    if (options.mode != Mode::Window && options.mode != Mode::Headless) {
        if (const QString problem = CheckBrokerOptions(options); !problem.isEmpty())
            built.error = problem;
        return built;
    }
    // UDP is on by default, so this is reached only when it was turned off and none of the other
    // three ways in was given.
    if (listen.udpPort == kNoPort && listen.tcpPort == kNoPort && listen.connectHost.isEmpty()
        && options.broker.url.isEmpty()) {
        built.error = QStringLiteral("--udp-port off with no --tcp-port, --connect or --mqtt: no controller could "
                                     "reach the bridge; give one of them");
        return built;
    }
    // The lock needs --rfc2217, which in turn needs --tcp-port. Checking in this order names the
    // nearest missing option first.
    if (listen.rfc2217Locked && !listen.rfc2217) {
        built.error = QStringLiteral("--rfc2217-lock keeps a remote serial port's settings: give --rfc2217");
        return built;
    }
    if (listen.rfc2217 && listen.tcpPort == kNoPort) {
        built.error = QStringLiteral("--rfc2217 makes --tcp-port a remote serial port: give --tcp-port");
        return built;
    }
    if (!listen.allowed.Names().isEmpty() && options.tls.clientCa.isEmpty()) {
        built.error = QStringLiteral("--allow cn=%1: names come from client certificates; give --tls-client-ca "
                                     "(with --tls-cert and --tls-key)")
                          .arg(listen.allowed.Names().front());
        return built;
    }
    if (const QString problem = TlsFilesProblem(options.tls.cert, options.tls.key, options.tls.clientCa);
        !problem.isEmpty()) {
        built.error = problem;
        return built;
    }
    // Comes after the TLS files' check because a client CA can take the place of --web-users.
    if (const QString problem = CheckWebOptions(options); !problem.isEmpty()) {
        built.error = problem;
        return built;
    }
    if (const QString problem = CheckBrokerOptions(options); !problem.isEmpty()) {
        built.error = problem;
        return built;
    }
    // Builds the whole configuration just to read its framing, so the check sees the dialect's
    // parts with the user's already laid over them. An answer end of none passes if the dialect or
    // the user supplies a gap.
    const Framing framing = ConfigFor(options, options.line.settings).rules.framing;
    if (framing.answerEnd.isEmpty() && !framing.answerGap) {
        built.error = QStringLiteral("--answer-end none with no --answer-gap: nothing would ever end an answer; "
                                     "give an answer's end, or a gap (auto, or milliseconds)");
    }
    return built;
}

// A given name is returned unchanged. Otherwise the host name is cut at its first dot and joined
// to the last part of the port's path: host "lab3.lan" with "/dev/ttyUSB0" gives "lab3-ttyUSB0".
// Spaces become underscores, and with no port set yet the name ends in the dash.
QString InstanceName(const StartOptions& options)
{
    if (!options.name.isEmpty())
        return options.name;
    QString host = QSysInfo::machineHostName().section(u'.', 0, 0);
    if (host.isEmpty())
        host = QStringLiteral("localhost");
    return QStringLiteral("%1-%2").arg(host, QFileInfo(options.line.settings.port).fileName()).replace(u' ', u'_');
}

bool NamesItself(const StartOptions& options)
{
    // The announcement counts as well, since it falls back to the instance's name when --mdns-name
    // is not given.
    return !options.name.isEmpty() || !options.broker.url.isEmpty() || options.metrics.port != 0
        || options.mdns.announce;
}

QString DialectName(const StartOptions& options)
{
    if (!options.framing.dialectName.isEmpty())
        return options.framing.dialectName;
    return QString::fromLatin1(options.framing.dialect->name);
}

// The line comes from `line` and not from `options.line`, so a caller can pass settings accepted
// later. `options.framing.dialect` must not be null.
BridgeConfig ConfigFor(const StartOptions& options, const LineSettings& line, const TlsSetup& tls)
{
    const ListenOptions& listen = options.listen;
    const FramingOptions& asked = options.framing;
    // Counts a character as sent on the wire: one start bit, the data bits, a parity bit if there
    // is one, and the stop bits. 8 data bits without parity and with one stop bit make 1 + 8 + 0 +
    // 1 = 10; with even parity and two stop bits, 1 + 8 + 1 + 2 = 12. One and a half stop bits
    // count as two.
    const int bitsPerCharacter = 1 + int(line.dataBits) + (line.parity == QSerialPort::NoParity ? 0 : 1)
        + (line.stopBits == QSerialPort::OneStop ? 1 : 2);
    BridgeConfig config {.line = line,
                         .listenAddress = listen.address,
                         .udpPort = listen.udpPort,
                         .tcp = {.port = listen.tcpPort,
                                 .maxClients = listen.tcpMaxClients,
                                 .kickOldest = listen.tcpKickOldest,
                                 .idleTimeoutS = listen.tcpIdleTimeoutS,
                                 .dialHost = listen.connectHost,
                                 .dialPort = listen.connectPort,
                                 .rfc2217 = listen.rfc2217,
                                 .rfc2217Locked = listen.rfc2217Locked,
                                 .tlsServer = tls.server,
                                 .tlsClient = tls.client}};
    ForwardingRules& rules = config.rules;
    rules.dialect = asked.dialect;
    rules.allowed = listen.allowed;
    // The timeout is passed on only when commands go one at a time, by the user's wish or the
    // dialect's; otherwise the rules keep their own default.
    if (asked.oneAtATime || asked.dialect->oneAtATime)
        rules.answerTimeoutMs = asked.answerTimeoutMs;
    Framing& framing = rules.framing;
    // The dialect's framing must be laid down first, because this assignment replaces the whole
    // framing and would wipe out parts set earlier.
    framing = FramingOn(*asked.dialect, line.baudRate, bitsPerCharacter);
    // A command's end of the user's own makes the datagram data: the zero
    // byte that ends a plain start's text would cut binary commands short.
    if (asked.commandEnd) {
        framing.commandEnd = *asked.commandEnd;
        framing.zeroEndsText = false;
    }
    // An unset part keeps what the dialect gave, while a part set to empty replaces it and so
    // turns it off.
    framing.answerStart = asked.answerStart.value_or(framing.answerStart);
    framing.answerEnd = asked.answerEnd.value_or(framing.answerEnd);
    framing.answerSuffix = asked.answerSuffix.value_or(framing.answerSuffix);
    if (asked.answerGap) {
        // No choice at all keeps the dialect's gap, whereas Off removes it. The silent interval is
        // worked out from this line's speed and character length, so it changes with the settings
        // passed in.
        switch (asked.answerGap->kind) {
        case AnswerGapChoice::Kind::Off: framing.answerGap.reset(); break;
        case AnswerGapChoice::Kind::SilentInterval:
            framing.answerGap = SilentInterval(line.baudRate, bitsPerCharacter);
            break;
        case AnswerGapChoice::Kind::Milliseconds:
            framing.answerGap = std::chrono::milliseconds(asked.answerGap->ms);
            break;
        }
    }
    // An unset variable or one that is not a number reads as 0, so the default interval stays in
    // both cases.
    if (const int reopenMs = qEnvironmentVariableIntValue("QUILLON_REOPEN_INTERVAL_MS"); reopenMs > 0)
        config.reopenIntervalMs = reopenMs;
    return config;
}

// Writes each setting that has a `saved` function, also where it equals the default. A row with
// `saved` must stay allowed in the settings file, or the next start would refuse the key written
// here.
QString SaveLineSettings(const QString& path, const LineSettings& settings)
{
    std::vector<std::pair<QString, QString>> values;
    for (const OptionRow& row : OptionTable()) {
        if (row.saved)
            values.emplace_back(row.name, row.saved(settings));
    }
    return WriteSettingsFile(path, values);
}

}  // namespace quillon

/*
 * Builds the table of the program's options, in which a row couples an option's name, placeholder,
 * default and help with the function that checks its values and writes them into StartOptions.
 * Callers reach it through OptionTable and hand a row's function the options and the list of
 * values given; the answer is an empty string when the value was taken, else the refusal to show.
 * The small parsers at the top return nothing for bad text, and the rows turn that into a message.
 * A setting is written only after its own check has passed, so a refusal leaves it as it was. Rows
 * look at one option at a time: whether two options go together, such as a certificate and its
 * key, is not decided here.
 */
#include "shell/start/start_options.h"

#include "fleet/broker_address.h"
#include "fleet/mdns_records.h"
#include "forwarding/dialects.h"
#include "shell/start/remote_url.h"
#include "traffic/batch_file.h"
#include "traffic/console_input.h"

#include <QNetworkInterface>
#include <QRegularExpression>

#include <limits>
#include <vector>

namespace quillon {

namespace {

// The common form of a refusal. The value is quoted as it came, control characters included;
// OneLine is what turns such text into a single line.
QString Wrong(const QString& value, const QString& expected)
{
    // Both texts go in with one call to arg, which replaces the markers in a single pass. Chained
    // calls would look for markers again in the text already inserted, so a value such as "50%2"
    // would come out garbled.
    return QStringLiteral("\"%1\" is not %2").arg(value, expected);
}

// An option that is given more than once counts with its last value. No value at all and a blank
// one both come out as an empty string, so callers need to test for only one of them.
QString Last(const QStringList& values)
{
    return values.isEmpty() ? QString() : values.back().trimmed();
}

// A whole number from `least` to `most`, or nothing.
std::optional<int> NumberIn(const QString& value, int least, int most)
{
    // toInt clears the flag for empty text, for text that is not a number and for a number too
    // large for an int. "99999999999" is therefore refused instead of wrapping into some value
    // that might lie in the range.
    bool number = false;
    const int parsed = value.toInt(&number);
    return number && parsed >= least && parsed <= most ? std::optional(parsed) : std::nullopt;
}

// "HOST:PORT", an IPv6 address in brackets ("[2001:db8::5]:7000"); the
// host as the sockets take it (without brackets), or nothing when the text
// is not of that form.
struct HostPort {
    // Without brackets even for IPv6. It may be a host name, which is passed on without being
    // looked up.
    QString host;
    int port = 0;
};
std::optional<HostPort> ParseHostPort(const QString& value)
{
    // The last colon is the one before the port, since an IPv6 address has colons of its own:
    // "[2001:db8::5]:7000" is cut into "[2001:db8::5]" and "7000".
    const qsizetype colon = value.lastIndexOf(u':');
    // A colon at 0 would leave an empty host and -1 means there is none, so ":7000" and "7000"
    // both end here without a port.
    const std::optional<int> port = colon > 0 ? NumberIn(value.mid(colon + 1), 1, 65535) : std::nullopt;
    if (!port)
        return std::nullopt;
    QString host = value.left(colon);
    if (host.startsWith(u'[') || host.endsWith(u']')) {
        if (!host.startsWith(u'[') || !host.endsWith(u']')
            || QHostAddress(host.sliced(1, host.size() - 2)).protocol() != QAbstractSocket::IPv6Protocol)
            return std::nullopt;
        host = host.sliced(1, host.size() - 2);
    } else if (host.contains(u':')) {
        // An IPv6 address without brackets is ambiguous: in "fe80::1:7000" the end could be a port
        // or the address's last group. It is refused, not guessed at.
        return std::nullopt;
    }
    // Anything else without a colon passes as a host, so "lab3:7000" gives "lab3" and 7000.
    // Whether the name exists shows only when something connects to it.
    return HostPort {host, *port};
}

// Where a server of the program's listens: a port alone, or an address and
// a port (an IPv6 address in brackets). No address: the option's default.
struct ServedAt {
    // Null when a port alone was given. The row that asked fills in its own default or notes that
    // no address was given.
    QHostAddress address {};
    int port = 0;
};

// The refusal that --metrics and --web share, since both read their value with ParseServedAt.
const QString kServedAtForm =
    QStringLiteral("PORT or ADDRESS:PORT, an IPv4 address or an IPv6 address in brackets, and a TCP port");

std::optional<ServedAt> ParseServedAt(const QString& value)
{
    // A bare number is tried first, as it has no colon for ParseHostPort to split at. "9100"
    // returns port 9100 with a null address; "70000" is out of range here, has no colon either and
    // is refused further down.
    if (const std::optional<int> alone = NumberIn(value, 1, 65535))
        return ServedAt {.port = *alone};
    const std::optional<HostPort> where = ParseHostPort(value);
    // A host name does not parse as an address and leaves this one null, as does the empty string
    // used when there was no host and port. "localhost:9100" is thus refused, and no name lookup
    // is made.
    const QHostAddress address(where ? where->host : QString());
    if (!where || address.isNull())
        return std::nullopt;
    // The address is not null at this point, so a null one in the result means that the user gave
    // a port alone.
    return ServedAt {.address = address, .port = where->port};
}

// A switch given without a value has an empty last value and is on. With a value it is on for
// true, 1 and yes; other text, such as no or 0, turns it off, and a later value replaces an
// earlier one.
bool IsTrue(const QStringList& values)
{
    const QString value = Last(values);
    return value.isEmpty() || value == u"true" || value == u"1" || value == u"yes";
}

// How the log and the capture are kept from filling the disk.
QString Rotation()
{
    // The numbers come from BatchFile's own limits, so the help of --log and --capture follows
    // when those change. The division is of whole numbers: a limit that is not a multiple of 1 MiB
    // would be shown rounded down.
    return QStringLiteral("rotated at %1 MiB, %2 files kept")
        .arg(BatchFile::kDefaultMaxBytes / (1024 * 1024))
        .arg(BatchFile::kDefaultFiles);
}

// "a, b or c".
QString OneOf(QStringList items)
{
    // takeLast needs at least one item, so the list must not be empty. A single item comes back
    // alone; with three, the first two are joined by commas and the last follows "or". The list is
    // taken by value, so the caller's copy keeps its last item.
    const QString last = items.takeLast();
    return items.isEmpty() ? last : items.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}

// The names of a setting's values in lower case, as "a, b or c".
template <typename Value>
QString Alternatives(TextForms<Value> forms)
{
    QStringList names = Texts(forms);
    for (QString& name : names)
        name = name.toLower();
    // The same text serves as help and, through ApplyNamed, as the end of a refusal, so a form
    // added to a setting appears in both.
    return OneOf(names);
}

// A value that may not be empty, such as a file's name.
QString ApplyRequired(const char* what, QString& setting, const QStringList& values)
{
    // Only a missing or blank value is refused. Whether a file of that name exists or can be read
    // is not looked at here.
    if (Last(values).isEmpty())
        return QStringLiteral("%1 is missing").arg(QLatin1StringView(what));
    setting = Last(values);
    return {};
}

// A part of the framing: bytes written with the console's escapes, or
// "none".
template <std::optional<QByteArray> FramingOptions::*kPart>
QString ApplyFramingPart(StartOptions& options, const QStringList& values)
{
    // The raw last value, not Last: Last trims, and spaces at either end may be among the bytes
    // the user wants as a mark.
    const QString value = values.isEmpty() ? QString() : values.back();
    // The word is compared before escapes are read. A mark that consists of these very letters can
    // be given with one of them escaped, as \x6eone.
    if (value.compare(QStringLiteral("none"), Qt::CaseInsensitive) == 0) {
        // An empty array held by the optional, which is not the same as an optional that holds
        // nothing: this one says that the user asked for no such part, the other that the user did
        // not say. Merging the two would lose the way to switch off a part the protocol has.
        options.framing.*kPart = QByteArray();
        return {};
    }
    // ParseConsoleText reads the escapes, so "\r\n" typed as four characters becomes two bytes. A
    // text that yields no bytes is refused too, which leaves "none" as the one way to ask for an
    // empty part.
    const ConsoleInput input = ParseConsoleText(value);
    if (!input.error.isEmpty() || input.bytes.isEmpty())
        return QStringLiteral("\"%1\" is not bytes (text with \\r \\n \\t \\\\ \\xHH) or none%2")
            .arg(value, input.error.isEmpty() ? QString() : QStringLiteral(": ") + input.error);
    options.framing.*kPart = input.bytes;
    return {};
}

// A switch: on when given without a value or with a true one.
template <bool StartOptions::*kSwitch>
QString ApplySwitch(StartOptions& options, const QStringList& values)
{
    // Assigned and not merely set to true, so that a value such as no can turn off a switch that
    // was already on. The member is a template argument, which gives a row a ready function
    // without a lambda of its own.
    options.*kSwitch = IsTrue(values);
    return {};
}

// The same for a switch in one of the options' groups.
template <auto kGroup, auto kSwitch>
QString ApplySwitchIn(StartOptions& options, const QStringList& values)
{
    (options.*kGroup).*kSwitch = IsTrue(values);
    // A switch takes whatever it is given, so there is no refusal to return. The group is picked
    // first and the switch inside it second: &StartOptions::listen with &ListenOptions::rfc2217
    // writes options.listen.rfc2217.
    return {};
}

// For settings with a fixed set of named values. The same forms give the lookup and the
// alternatives listed in the refusal, so the message names what the lookup knows.
template <typename Value>
QString ApplyNamed(TextForms<Value> forms, Value& setting, const QStringList& values)
{
    const std::optional<Value> value = ValueNamed(forms, Last(values));
    if (!value)
        return Wrong(Last(values), Alternatives(forms));
    // Reached only with a match, so after an unknown name the setting keeps its former value.
    setting = *value;
    return {};
}

// Each dialect by name with what it does, as "a (...), b (...) or c (...)".
QString DialectsHelp()
{
    QStringList dialects;
    for (const auto& [dialect, name] : DialectForms()) {
        // Several names may stand for one dialect. The name that is the dialect's own gets the
        // dialect's help; another name is described by pointing to the first, so the same
        // explanation is not printed twice.
        const QLatin1StringView own(dialect->name);
        dialects.append(QStringLiteral("%1 (%2)").arg(
            QLatin1StringView(name),
            own == QLatin1StringView(name) ? QString::fromLatin1(dialect->help)
                                           : QStringLiteral("the same as %1; its name over TCP").arg(own)));
    }
    // OneOf takes the last item off its list, so this relies on DialectForms having at least one
    // entry.
    return OneOf(dialects);
}

// The text of a setting's value in the lower case that Alternatives lists. The line settings' rows
// use it to turn current settings back into option values, and some of them also to show the
// default.
template <typename Value>
QString Saved(TextForms<Value> forms, Value value)
{
    return TextOf(forms, value).toLower();
}

// A row reads: name, placeholder for the value, default, help, the function that applies the
// values. The line settings' rows add a function that goes the other way, from LineSettings to
// text. Rows without a placeholder are switches and use ApplySwitch or ApplySwitchIn. A new option
// needs a row here and a member in StartOptions for it to write to.
std::vector<OptionRow> Rows()
{
    // Default-constructed settings from which defaults in the help are taken, so that a default
    // changed in the structs is shown correctly without an edit here.
    const LineSettings line;
    const StartOptions start;
    return {
        {"port", "NAME", line.port, "Serial port: a name from the Setup list (ttyUSB0) or a device path.",
         [](StartOptions& o, const QStringList& v) {
             if (Last(v).isEmpty())
                 return QStringLiteral("the name of a serial port is missing");
             // The name is not compared with the ports that exist now. A blank one is refused
             // before anything is stored.
             o.line.settings.port = Last(v);
             // Noted apart from the name: the settings have a port by default, so the name alone
             // cannot tell whether the user chose it.
             o.line.portGiven = true;
             return QString();
         },
         [](const LineSettings& l) { return l.port; }},
        {"baud", "N", QString::number(line.baudRate), "Bits per second.",
         [](StartOptions& o, const QStringList& v) {
             // Any positive rate that fits an int is taken, not just the usual ones; whether the
             // port can run at it is for the port to say.
             const std::optional<int> rate = NumberIn(Last(v), 1, std::numeric_limits<int>::max());
             if (!rate)
                 return Wrong(Last(v), QStringLiteral("a number of bits per second"));
             o.line.settings.baudRate = *rate;
             return QString();
         },
         [](const LineSettings& l) { return QString::number(l.baudRate); }},
        {"data-bits", "BITS", TextOf(DataBitsForms(), line.dataBits), Alternatives(DataBitsForms()) + u'.',
         [](StartOptions& o, const QStringList& v) { return ApplyNamed(DataBitsForms(), o.line.settings.dataBits, v); },
         [](const LineSettings& l) { return Saved(DataBitsForms(), l.dataBits); }},
        {"stop-bits", "BITS", TextOf(StopBitsForms(), line.stopBits), Alternatives(StopBitsForms()) + u'.',
         [](StartOptions& o, const QStringList& v) { return ApplyNamed(StopBitsForms(), o.line.settings.stopBits, v); },
         [](const LineSettings& l) { return Saved(StopBitsForms(), l.stopBits); }},
        {"parity", "PARITY", Saved(ParityForms(), line.parity), Alternatives(ParityForms()) + u'.',
         [](StartOptions& o, const QStringList& v) { return ApplyNamed(ParityForms(), o.line.settings.parity, v); },
         [](const LineSettings& l) { return Saved(ParityForms(), l.parity); }},
        {"flow", "FLOW", Saved(FlowControlForms(), line.flowControl),
         "Flow control: " + Alternatives(FlowControlForms()) + u'.',
         [](StartOptions& o, const QStringList& v) {
             return ApplyNamed(FlowControlForms(), o.line.settings.flowControl, v);
         },
         [](const LineSettings& l) { return Saved(FlowControlForms(), l.flowControl); }},
        {"udp-port", "N", QString::number(start.listen.udpPort), "UDP port for commands and answers; off: none.",
         [](StartOptions& o, const QStringList& v) {
             // "off" has to be looked for before the number, as NumberIn would refuse it. It is
             // stored as kNoPort; typing 0 does not do the same, since the range starts at 1.
             if (Last(v).compare(QStringLiteral("off"), Qt::CaseInsensitive) == 0) {
                 o.listen.udpPort = kNoPort;
                 return QString();
             }
             const std::optional<int> port = NumberIn(Last(v), 1, 65535);
             if (!port)
                 return Wrong(Last(v), QStringLiteral("a UDP port from 1 to 65535, or off"));
             o.listen.udpPort = *port;
             return QString();
         }},
        {"tcp-port",
         "N",
         {},
         "Also take controllers over TCP on this port: each connection is one controller, its commands cut from "
         "the stream by the protocol (modbus-tcp: Modbus TCP).",
         [](StartOptions& o, const QStringList& v) {
             const std::optional<int> port = NumberIn(Last(v), 1, 65535);
             if (!port)
                 return Wrong(Last(v), QStringLiteral("a TCP port from 1 to 65535"));
             o.listen.tcpPort = *port;
             return QString();
         }},
        {"tcp-max-clients", "N", QString::number(kDefaultTcpMaxClients),
         "Connections taken at once on --tcp-port; one more is closed at once, and reported.",
         [](StartOptions& o, const QStringList& v) {
             const std::optional<int> count = NumberIn(Last(v), 1, 100000);
             if (!count)
                 return Wrong(Last(v), QStringLiteral("a number of connections from 1 to 100000"));
             o.listen.tcpMaxClients = *count;
             return QString();
         }},
        {"tcp-kick-oldest",
         {},
         {},
         "With --tcp-max-clients reached, close the oldest connection to serve a new one.",
         ApplySwitchIn<&StartOptions::listen, &ListenOptions::tcpKickOldest>},
        {"tcp-idle-timeout", "S", QStringLiteral("off"),
         "Close a TCP connection that has sent nothing for this many seconds; off: never.",
         [](StartOptions& o, const QStringList& v) {
             // Zero stands for "never" in the options, but the user has to write off: the range
             // below starts at 1, so a typed 0 is refused.
             if (Last(v).compare(QStringLiteral("off"), Qt::CaseInsensitive) == 0) {
                 o.listen.tcpIdleTimeoutS = 0;
                 return QString();
             }
             // The upper end is 31 days, 31 * 24 * 3600 = 2678400 seconds.
             const std::optional<int> seconds = NumberIn(Last(v), 1, 31 * 24 * 3600);
             if (!seconds)
                 return Wrong(Last(v), QStringLiteral("a number of seconds, or off"));
             o.listen.tcpIdleTimeoutS = *seconds;
             return QString();
         }},
        {"rfc2217",
         {},
         {},
         "Make --tcp-port a remote serial port (RFC 2217, as pyserial's rfc2217:// and esptool use): a client holds "
         "the line, sets it up and passes bytes both ways as they come; other controllers are refused meanwhile.",
         ApplySwitchIn<&StartOptions::listen, &ListenOptions::rfc2217>},
        {"rfc2217-lock",
         {},
         {},
         "With --rfc2217, keep the configured line settings whatever a client asks, and tell it those.",
         ApplySwitchIn<&StartOptions::listen, &ListenOptions::rfc2217Locked>},
        {"connect",
         "HOST:PORT",
         {},
         "Connect to a controller that listens there once the line has been tried, and keep connected: again "
         "after 1 s, doubling to 30 s, "
         "whenever the connection is lost.",
         [](StartOptions& o, const QStringList& v) {
             const QString value = Last(v);
             const std::optional<HostPort> where = ParseHostPort(value);
             if (!where)
                 return Wrong(value,
                              QStringLiteral("HOST:PORT, a host name, an IPv4 address or an IPv6 address in "
                                             "brackets, and a port"));
             o.listen.connectHost = where->host;
             // The narrowing loses nothing, because ParseHostPort lets through ports from 1 to
             // 65535 only, and a quint16 holds up to 65535.
             o.listen.connectPort = quint16(where->port);
             return QString();
         }},
        {"tls-cert",
         "FILE",
         {},
         "TLS on --tcp-port and --connect: this certificate (PEM), with --tls-key.",
         [](StartOptions& o, const QStringList& v) {
             // Just the name is kept. A file that is missing or is no certificate is not noticed
             // at this point.
             return ApplyRequired("the name of the certificate file", o.tls.cert, v);
         }},
        {"tls-key",
         "FILE",
         {},
         "The private key (PEM, unencrypted) of --tls-cert.",
         [](StartOptions& o, const QStringList& v) { return ApplyRequired("the name of the key file", o.tls.key, v); }},
        {"tls-client-ca",
         "FILE",
         {},
         "Take only TCP clients whose certificate this CA (PEM) signed; its common name names the controller "
         "(--allow cn=NAME). Also checks the certificate of --connect's controller.",
         [](StartOptions& o, const QStringList& v) {
             return ApplyRequired("the name of the CA file", o.tls.clientCa, v);
         }},
        {"listen", "ADDRESS", "::, every address of both families",
         "Listen on this address only: IPv4's (0.0.0.0 for every IPv4 address), or IPv6's (a link-local one with "
         "its zone, [fe80::1%eth0]).",
         [](StartOptions& o, const QStringList& v) {
             // Brackets may be given or left out, since no port follows here: "[fe80::1%eth0]" and
             // "fe80::1%eth0" are the same address. They come off first, as QHostAddress does not
             // parse them.
             QString text = Last(v);
             if (text.startsWith(u'[') && text.endsWith(u']'))
                 text = text.sliced(1, text.size() - 2);
             const QHostAddress address(text);
             // A host name or an empty text gives an address of neither family and is refused
             // here, so nothing is looked up by name.
             if (address.protocol() != QAbstractSocket::IPv4Protocol
                 && address.protocol() != QAbstractSocket::IPv6Protocol)
                 return Wrong(Last(v), QStringLiteral("an IPv4 or IPv6 address of this machine"));
             // interfaceIndexFromName returns 0 when there is no such interface. Asking now gives
             // a message that names the zone, where a bind to the address later could only fail.
             // An address without a zone skips this test.
             if (const QString zone = address.scopeId();
                 !zone.isEmpty() && QNetworkInterface::interfaceIndexFromName(zone) == 0)
                 return QStringLiteral("\"%1\": this machine has no interface %2; give the zone of one it has "
                                       "(ip link shows them)")
                     .arg(Last(v), zone);
             // Stored as parsed, with its zone, which a link-local address needs to say which
             // network it is on.
             o.listen.address = address;
             return QString();
         }},
        {"allow", "ADDRESS[/PREFIX]", "everyone",
         "Take commands only from this address or network, or cn=NAME: a TLS client whose certificate has this "
         "common name; repeat for more.",
         [](StartOptions& o, const QStringList& v) {
             QList<Subnet> subnets;
             QStringList names;
             for (const QString& given : v) {
                 for (const QString& part : given.split(u',', Qt::SkipEmptyParts)) {
                     const QString trimmed = part.trimmed();
                     // The prefix is taken in any case, but the name after it keeps its own. The
                     // size test wants at least one character after "cn="; a bare "cn=" goes on to
                     // be read as an address.
                     if (trimmed.startsWith(QStringLiteral("cn="), Qt::CaseInsensitive) && trimmed.size() > 3) {
                         names.append(trimmed.mid(3));
                         continue;
                     }
                     const std::optional<Subnet> subnet = Subnet::Parse(part);
                     if (!subnet)
                         return Wrong(trimmed, QStringLiteral("an IPv4 or IPv6 address, ADDRESS/PREFIX or cn=NAME"));
                     // Written as IPv6 maps it, an IPv4 network reads as
                     // one that IPv6 peers could be in: it is asked for in
                     // the form it is shown in.
                     if (subnet->IsIpv4() && trimmed.contains(u':'))
                         return QStringLiteral("\"%1\" is an IPv4 network written as IPv6 maps it: write it as %2")
                             .arg(trimmed, subnet->ToString());
                     subnets.append(*subnet);
                 }
             }
             // Replaces the whole list and does not add to it, so all of the option's values have
             // to arrive in one call.
             o.listen.allowed = AllowList(subnets, names);
             return QString();
         }},
        {"one-at-a-time",
         {},
         {},
         "One command on the line at a time: commands from several controllers queue, and each answer goes to "
         "the controller that sent its command.",
         ApplySwitchIn<&StartOptions::framing, &FramingOptions::oneAtATime>},
        {"answer-timeout", "MS", QString::number(start.framing.answerTimeoutMs),
         "With --one-at-a-time, how long to wait for an answer before the next command goes out.",
         [](StartOptions& o, const QStringList& v) {
             // The upper end is one hour: 3600000 ms.
             const std::optional<int> ms = NumberIn(Last(v), 1, 3600000);
             if (!ms)
                 return Wrong(Last(v), QStringLiteral("a number of milliseconds from 1 to 3600000"));
             o.framing.answerTimeoutMs = *ms;
             return QString();
         }},
        {"no-setup", {}, {}, "Skip the Setup dialog and use the settings given.", ApplySwitch<&StartOptions::noSetup>},
        {"headless",
         {},
         {},
         "Run without a window or display; failures and line changes go to standard error.",
         ApplySwitch<&StartOptions::headless>},
        {"config",
         "FILE",
         {},
         "Settings file (INI) that holds any of these options; the Setup dialog's choices are saved to it.",
         [](StartOptions& o, const QStringList& v) {
             o.config = Last(v);
             return QString();
         },
         nullptr,
         false},
        {"log",
         "FILE",
         {},
         "Write every datagram, command, answer and failure to this file, one line each (" + Rotation() + ").",
         [](StartOptions& o, const QStringList& v) {
             return ApplyRequired("the name of the log file", o.recordings.log, v);
         }},
        {"capture",
         "FILE",
         {},
         "Write every datagram in and out and every block of bytes to and from the serial line to this pcapng "
         "file, for Wireshark or tshark ("
             + Rotation() + ").",
         [](StartOptions& o, const QStringList& v) {
             return ApplyRequired("the name of the capture file", o.recordings.capture, v);
         }},
        {"monitor", {}, {}, "Open the traffic monitor with the window.", ApplySwitch<&StartOptions::monitor>},
        {"control",
         "PATH",
         {},
         "Answer on this local socket (mode 0600) while running: Quillon --status PATH asks it.",
         [](StartOptions& o, const QStringList& v) { return ApplyRequired("the path of the socket", o.control, v); }},
        {"status",
         "PATH",
         {},
         "Print the state of the Quillon that answers at PATH (its --control) and exit.",
         [](StartOptions& o, const QStringList& v) { return ApplyRequired("the path of the socket", o.status, v); },
         nullptr,
         false},
        {"attach",
         "PATH",
         {},
         "Open the traffic monitor on the Quillon that answers at PATH (its --control): its traffic and counters, "
         "and a console into its bridge.",
         [](StartOptions& o, const QStringList& v) { return ApplyRequired("the path of the socket", o.attach, v); },
         nullptr,
         false},
        {"protocol", "NAME", DialectName(start), "How commands and answers are framed: " + DialectsHelp() + u'.',
         [](StartOptions& o, const QStringList& v) {
             // The problem is kept and not returned at once, because the name may be recorded only
             // when the dialect was found.
             QString problem = ApplyNamed(DialectForms(), o.framing.dialect, v);
             // The dialect alone does not tell which of its names the user gave, as DialectsHelp
             // shows. The name is kept beside it in lower case.
             if (problem.isEmpty())
                 o.framing.dialectName = Last(v).toLower();
             return problem;
         }},
        {"command-end",
         "TEXT",
         {},
         "The command runs through the first of these bytes (escapes as the console's); none: the whole "
         "datagram. Overrides the protocol's; the datagram is then data, zero bytes and all.",
         [](StartOptions& o, const QStringList& v) { return ApplyFramingPart<&FramingOptions::commandEnd>(o, v); }},
        {"answer-start",
         "TEXT",
         {},
         "Starts an answer anew, dropping what came before; every answer datagram starts with it. none: the "
         "first byte after an answer starts the next. Overrides the protocol's.",
         [](StartOptions& o, const QStringList& v) { return ApplyFramingPart<&FramingOptions::answerStart>(o, v); }},
        {"answer-end",
         "TEXT",
         {},
         "Ends an answer and is kept in it; none: only a silence (--answer-gap) ends one. Overrides the "
         "protocol's.",
         [](StartOptions& o, const QStringList& v) { return ApplyFramingPart<&FramingOptions::answerEnd>(o, v); }},
        {"answer-suffix",
         "TEXT",
         {},
         "Goes after each answer in its datagram; none: nothing. Overrides the protocol's.",
         [](StartOptions& o, const QStringList& v) { return ApplyFramingPart<&FramingOptions::answerSuffix>(o, v); }},
        {"answer-gap",
         "MS",
         {},
         "A silence on the line this long also ends an answer: milliseconds, auto (3.5 characters at the line's "
         "speed, at least 1.75 ms) or off. Overrides the protocol's (raw: auto; the others: off).",
         [](StartOptions& o, const QStringList& v) {
             // Lower case for the comparisons, so "Auto" and "OFF" work; the refusal below quotes
             // the value as it was typed.
             const QString value = Last(v).toLower();
             if (value == u"off") {
                 // Off is stored as a choice of its own. Leaving the option out is something else:
                 // then the protocol's own gap applies.
                 o.framing.answerGap = AnswerGapChoice {AnswerGapChoice::Kind::Off};
             } else if (value == u"auto") {
                 o.framing.answerGap = AnswerGapChoice {AnswerGapChoice::Kind::SilentInterval};
             } else if (const std::optional<int> ms = NumberIn(value, 1, 60000)) {
                 // "20" becomes the kind Milliseconds with 20. "0" is below the range and falls
                 // through to the refusal, so switching the gap off takes the word.
                 o.framing.answerGap = AnswerGapChoice {AnswerGapChoice::Kind::Milliseconds, *ms};
             } else {
                 return Wrong(Last(v),
                              QStringLiteral("a number of milliseconds from 1 to 60000, auto "
                                             "or off"));
             }
             return QString();
         }},
        {"json",
         {},
         {},
         "With --status, --fleet or --browse: print the state as one JSON object.",
         ApplySwitch<&StartOptions::json>,
         nullptr,
         false},
        {"name", "NAME", QStringLiteral("HOST-PORT, such as lab3-ttyUSB0"),
         "This instance's name in its MQTT topics, its metrics, its status and its capture.",
         [](StartOptions& o, const QStringList& v) {
             const QString name = Last(v);
             // The name is one level of the topic in PREFIX/NAME/status. A slash would split it
             // into two levels, and + and # are MQTT's wildcards, which may not be in a topic that
             // is published to. The expression is static so that it is compiled once.
             static const QRegularExpression kTopicSafe(QStringLiteral("^[^/+#\\s]{1,100}$"));
             if (!kTopicSafe.match(name).hasMatch())
                 return Wrong(name, QStringLiteral("a name of 1 to 100 characters without /, +, # or spaces"));
             o.name = name;
             return QString();
         }},
        {"mqtt",
         "URL",
         {},
         "Join an MQTT broker (mqtt://host[:port], mqtts://host[:port] for TLS): the status retained under "
         "PREFIX/NAME/status (offline when the instance is gone), every answer on PREFIX/NAME/answer, and commands "
         "taken from PREFIX/NAME/command, answered on their MQTT 5 response topic.",
         [](StartOptions& o, const QStringList& v) {
             // Parsed only to refuse a bad URL early. The result is dropped and the text stored,
             // so whoever connects parses it again.
             if (!BrokerAddress::Parse(Last(v)))
                 return Wrong(Last(v), QStringLiteral("mqtt://HOST[:PORT] or mqtts://HOST[:PORT]"));
             o.broker.url = Last(v);
             return QString();
         }},
        {"mqtt-ca", "FILE", QStringLiteral("the system's CAs"),
         "With mqtts://: check the broker's certificate against this CA (PEM).",
         [](StartOptions& o, const QStringList& v) {
             return ApplyRequired("the name of the CA file", o.broker.ca, v);
         }},
        {"mqtt-cert",
         "FILE",
         {},
         "With mqtts://: this client certificate (PEM), with --mqtt-key.",
         [](StartOptions& o, const QStringList& v) {
             return ApplyRequired("the name of the certificate file", o.broker.cert, v);
         }},
        {"mqtt-key",
         "FILE",
         {},
         "The private key (PEM, unencrypted) of --mqtt-cert.",
         [](StartOptions& o, const QStringList& v) {
             return ApplyRequired("the name of the key file", o.broker.key, v);
         }},
        {"mqtt-credentials",
         "FILE",
         {},
         "The broker's user name and password, as USER:PASSWORD on the file's first line: kept out of the "
         "command line, where every user of the machine could read them.",
         [](StartOptions& o, const QStringList& v) {
             // Stores the file's name and reads nothing. CheckBrokerOptions reads the user and
             // password from it later, so they are not yet in the options when this returns.
             return ApplyRequired("the name of the credentials file", o.broker.credentials, v);
         }},
        {"mqtt-topic", "PREFIX", start.broker.topic, "The first part of every MQTT topic.",
         [](StartOptions& o, const QStringList& v) {
             const QString prefix = Last(v);
             // Unlike --name, the prefix may have several levels: "plant/lab" passes. "/plant" and
             // "plant/" do not, since a slash at an end would add an empty level to the topics. An
             // empty prefix fails the expression, which wants at least one character.
             static const QRegularExpression kTopic(QStringLiteral("^[^+#\\s]+$"));
             if (!kTopic.match(prefix).hasMatch() || prefix.startsWith(u'/') || prefix.endsWith(u'/'))
                 return Wrong(prefix, QStringLiteral("a topic without +, #, spaces or a / at either end"));
             o.broker.topic = prefix;
             return QString();
         }},
        {"mqtt-qos", "0|1", QString::number(start.broker.qos),
         "MQTT quality of service: 0, at most once; 1, at least once.",
         [](StartOptions& o, const QStringList& v) {
             // MQTT also defines level 2, exactly once; it is refused here.
             const std::optional<int> qos = NumberIn(Last(v), 0, 1);
             if (!qos)
                 return Wrong(Last(v), QStringLiteral("0 or 1"));
             o.broker.qos = *qos;
             return QString();
         }},
        {"mqtt-events",
         {},
         {},
         "With --mqtt: also publish every event (datagrams, commands, answers, failures, line changes) as JSON on "
         "PREFIX/NAME/events.",
         ApplySwitchIn<&StartOptions::broker, &BrokerOptions::events>},
        {"metrics",
         "[ADDRESS:]PORT",
         {},
         "Serve /metrics in Prometheus' text format on this port (on --listen's address unless given).",
         [](StartOptions& o, const QStringList& v) {
             const std::optional<ServedAt> at = ParseServedAt(Last(v));
             if (!at)
                 return Wrong(Last(v), kServedAtForm);
             o.metrics.port = at->port;
             o.metrics.addressGiven = !at->address.isNull();
             o.metrics.address = at->address;
             return QString();
         }},
        {"web",
         "[ADDRESS:]PORT",
         {},
         "Serve the console for a browser on this port, on 127.0.0.1 unless given: the line, the totals, the "
         "round trips, the traffic as it passes, and commands for operators. HTTPS with --tls-cert and --tls-key; "
         "beyond this machine it needs --web-users or --tls-client-ca.",
         [](StartOptions& o, const QStringList& v) {
             const std::optional<ServedAt> at = ParseServedAt(Last(v));
             if (!at)
                 return Wrong(Last(v), kServedAtForm);
             o.web.port = at->port;
             o.web.address = at->address.isNull() ? QHostAddress(QHostAddress::LocalHost) : at->address;
             return QString();
         }},
        {"web-users",
         "FILE",
         {},
         "Who may sign in to the console: a line each, NAME ROLE HASH, the role viewer (sees everything) or "
         "operator (also sends commands); Quillon --hash-password makes the lines. With --tls-client-ca, a "
         "certificate's name listed here has its role; one not listed is a viewer.",
         [](StartOptions& o, const QStringList& v) {
             return ApplyRequired("the name of the users file", o.web.users, v);
         }},
        {"hash-password",
         {},
         {},
         "Ask for a name, a role and a password (twice, not shown), print a line for --web-users and exit.",
         ApplySwitch<&StartOptions::hashPassword>,
         nullptr,
         false},
        {"virtual-port",
         "PATH",
         {},
         "Make a local serial port at PATH (a pseudo-terminal, group dialout) that is the remote line of --remote, "
         "instead of running a bridge. Speed, stop bits and flow control follow what the program that opens PATH "
         "sets; data bits and parity, which a pseudo-terminal cannot carry, are --data-bits and --parity; DTR, RTS "
         "and BREAK do not pass.",
         [](StartOptions& o, const QStringList& v) {
             return ApplyRequired("the path of the local port", o.virtualPort.link, v);
         }},
        {"remote",
         "URL",
         {},
         "With --virtual-port: the remote line, rfc2217://HOST:PORT (settings follow) or tcp://HOST:PORT (a raw "
         "port: bytes only); rfc2217+tls:// and tcp+tls:// with --tls-cert and --tls-key, the remote's "
         "certificate checked against --tls-client-ca. Dialled again after 1 s, doubling to 30 s, whenever lost.",
         [](StartOptions& o, const QStringList& v) {
             // A check only: the text is stored and has to be parsed again by whoever dials.
             if (!ParseRemoteUrl(Last(v)))
                 return Wrong(Last(v),
                              QStringLiteral("rfc2217://HOST:PORT or tcp://HOST:PORT (or rfc2217+tls://, "
                                             "tcp+tls://), with a port from 1 to 65535"));
             o.virtualPort.remote = Last(v);
             return QString();
         }},
        {"fleet",
         "URL",
         {},
         "List every instance with a status on this MQTT broker (under --mqtt-topic) and exit: name, host, ports, "
         "protocol, line, answers, failures, last change, online or offline.",
         [](StartOptions& o, const QStringList& v) {
             if (!BrokerAddress::Parse(Last(v)))
                 return Wrong(Last(v), QStringLiteral("mqtt://HOST[:PORT] or mqtts://HOST[:PORT]"));
             // Kept apart from --mqtt's URL, which stays as it is. BrokerSettings takes the URL as
             // an argument of its own, so the other broker options can serve either one.
             o.fleet = Last(v);
             return QString();
         },
         nullptr,
         false},
        {"forget",
         "NAME",
         {},
         "With --fleet: clear the status the broker keeps for the offline instance NAME, so that it leaves the list.",
         [](StartOptions& o, const QStringList& v) {
             return ApplyRequired("the name of an offline instance", o.forget, v);
         },
         nullptr,
         false},
        {"mdns",
         {},
         {},
         "Announce this instance's UDP and TCP ports on the local network (mDNS/DNS-SD, through the system's "
         "Avahi daemon), so that --browse and serial discovery find it.",
         ApplySwitchIn<&StartOptions::mdns, &MdnsOptions::announce>},
        {"mdns-name", "NAME", QStringLiteral("the instance's name (--name)"),
         "With --mdns: the name the instance is announced by.",
         [](StartOptions& o, const QStringList& v) {
             // A DNS label holds at most 63 bytes.
             if (Last(v).isEmpty() || Last(v).toUtf8().size() > 63)
                 return Wrong(Last(v), QStringLiteral("a name of 1 to 63 bytes"));
             // The limit was counted in UTF-8 bytes, not characters: 63 plain letters fit, but 32
             // letters of two bytes each make 64 and are refused.
             o.mdns.name = Last(v);
             return QString();
         }},
        {"mdns-type", "TYPE", QString::fromLatin1(kStreamType),
         "With --mdns: the DNS-SD type the TCP port is announced under.",
         [](StartOptions& o, const QStringList& v) {
             // A hyphen is matched only together with the letter or digit after it, so it cannot
             // come first, last or twice in a row: "_my-app._tcp" passes, "_my-._tcp" does not.
             // Capitals are refused, and so is a type that ends in _udp, as this one is for the
             // TCP port.
             static const QRegularExpression kServiceType(QStringLiteral("^_[a-z0-9](-?[a-z0-9]){0,14}\\._tcp$"));
             if (!kServiceType.match(Last(v)).hasMatch())
                 return Wrong(Last(v),
                              QStringLiteral("a DNS-SD type such as _iostream._tcp: _NAME._tcp, NAME of 1 to 15 "
                                             "letters, digits and inner hyphens"));
             o.mdns.tcpType = Last(v);
             return QString();
         }},
        {"browse",
         {},
         {},
         "List the instances announced on the local network (--mdns) and exit: name, host, ports, protocol, "
         "line; with --watch, keep the list on the screen and mark those that stop.",
         ApplySwitch<&StartOptions::browse>,
         nullptr,
         false},
        {"watch",
         {},
         {},
         "With --fleet or --browse: keep the list on the screen, redrawn as it changes, until interrupted.",
         ApplySwitch<&StartOptions::watch>,
         nullptr,
         false},
    };
}

}  // namespace

// The one way into the table from outside. The span does not own the rows; they live until the
// program exits and are not changed after they are built, so callers may keep it.
std::span<const OptionRow> OptionTable()
{
    // Built on the first call and kept from then on. The language runs this initialisation once
    // even if several threads arrive together. A local without static would leave the returned
    // span pointing at rows already destroyed.
    static const std::vector<OptionRow> kRows = Rows();
    return kRows;
}

}  // namespace quillon

#pragma once

#include "bridge/bridge_config.h"
#include "forwarding/allow_list.h"
#include "forwarding/dialect.h"
#include "forwarding/limits.h"
#include "platform/line_settings.h"
#include "shell/start/settings_file.h"
#include "shell/start/tls_files.h"

#include <QHostAddress>
#include <QString>
#include <QStringList>

#include <map>
#include <span>

namespace quillon {

// An answer gap the user set apart from the dialect's.
struct AnswerGapChoice {
    enum class Kind { Off, SilentInterval, Milliseconds };
    Kind kind = Kind::Off;
    int ms = 0;  // Milliseconds

    bool operator==(const AnswerGapChoice&) const = default;
};

// What the program is asked to do: run a bridge (in the window or
// headless), a virtual port, or one of the client commands that run none.
enum class Mode { Window, Headless, Status, Attach, Fleet, Browse, VirtualPort, HashPassword };

// The serial line.
struct LineOptions {
    LineSettings settings;
    // --port given: a USB adapter is then kept by its stable name.
    bool portGiven = false;
};

// Where controllers reach the bridge, and who may.
struct ListenOptions {
    QHostAddress address = QHostAddress::AnyIPv6;
    int udpPort = kDefaultUdpPort;  // kNoPort: off
    int tcpPort = kNoPort;
    int tcpMaxClients = kDefaultTcpMaxClients;
    bool tcpKickOldest = false;
    int tcpIdleTimeoutS = 0;  // 0: never
    // The TCP port is a remote serial port (--rfc2217), its settings
    // kept as configured (--rfc2217-lock).
    bool rfc2217 = false;
    bool rfc2217Locked = false;
    // The controller to connect to (--connect); none when the host is empty.
    QString connectHost;
    quint16 connectPort = 0;
    AllowList allowed;
};

// The announcement of the instance's listeners on the local network.
struct MdnsOptions {
    bool announce = false;  // --mdns
    QString name;  // empty: the instance's name
    QString tcpType;  // empty: ser2net's stream type
};

// The TLS files, as given; read once by the start's plan.
struct TlsOptions {
    QString cert;
    QString key;
    QString clientCa;
};

// How commands and answers are cut, and how many go at once.
struct FramingOptions {
    const Dialect* dialect = &BangDialect();
    // The name the dialect was asked for by, where it has two (modbus-tcp
    // is the gateway dialect, modbus-udp by its own name): the user reads
    // back the one they gave. Empty: the dialect's own.
    QString dialectName;
    // Parts of the framing set apart from the dialect's: unset keeps the
    // dialect's, empty is none.
    std::optional<QByteArray> commandEnd;
    std::optional<QByteArray> answerStart;
    std::optional<QByteArray> answerEnd;
    std::optional<QByteArray> answerSuffix;
    std::optional<AnswerGapChoice> answerGap;
    bool oneAtATime = false;
    int answerTimeoutMs = kDefaultAnswerTimeoutMs;
};

// The files the traffic is written to; none when empty.
struct RecordingOptions {
    QString log;  // the traffic log
    QString capture;  // pcapng
};

// The MQTT broker an instance joins (--mqtt) or --fleet lists.
struct BrokerOptions {
    QString url;  // --mqtt as given; empty: none
    QString ca;
    QString cert;
    QString key;
    QString credentials;
    // Read from the credentials file by BuildOptions.
    QString user;
    QString password;
    QString topic = QStringLiteral("quillon");
    int qos = 1;
    bool events = false;
};

// --virtual-port: a local serial port that is the remote line at --remote.
struct VirtualPortOptions {
    QString link;
    QString remote;
};

// --metrics: where /metrics is served; port 0: nowhere.
struct MetricsOptions {
    QHostAddress address;
    int port = 0;
    bool addressGiven = false;
};

// --web: where the console is served (port 0: nowhere), and who may use it.
struct WebOptions {
    QHostAddress address = QHostAddress::LocalHost;
    int port = 0;
    QString users;  // --web-users; empty: none
};

// What a start asks for, from the command line and a settings file, by
// concern. What is not given keeps its default (or, for the line, what the
// user picks in the Setup dialog).
struct StartOptions {
    Mode mode = Mode::Window;
    LineOptions line;
    ListenOptions listen;
    TlsOptions tls;
    FramingOptions framing;
    RecordingOptions recordings;
    BrokerOptions broker;
    MetricsOptions metrics;
    WebOptions web;
    VirtualPortOptions virtualPort;
    MdnsOptions mdns;
    // The instance's name (--name); empty: HOST-PORT, see InstanceName.
    QString name;
    QString control;  // the socket the running program answers on; none when empty
    // The front end.
    bool noSetup = false;
    bool headless = false;
    bool monitor = false;  // the traffic monitor open from the start
    QString config;
    // The client commands: the socket --status or --attach asks, the
    // broker --fleet lists.
    QString status;
    QString attach;
    QString fleet;
    bool browse = false;  // list the instances announced on the local network
    bool hashPassword = false;  // print a line for --web-users
    bool json = false;  // with status, fleet or browse: as JSON
    bool watch = false;  // with fleet or browse: redraw as the list changes
    QString forget;  // with fleet: the offline instance whose status to clear
};

// The name the instance goes by on the broker, in the metrics and the
// status: --name, or this machine's host name and the port's, as
// "lab3-ttyUSB0".
QString InstanceName(const StartOptions& options);
// Whether the instance shows a name at all: with --name, --mqtt or
// --metrics. A plain start's status stays as it always was.
bool NamesItself(const StartOptions& options);

// One start option: what the command line, the settings file (by the same
// name, without the dashes), --help and the write-back of the Setup
// dialog's choices know of it.
struct OptionRow {
    QString name;
    QString valueName;  // empty for a switch
    QString defaultText;  // empty when there is no default worth telling
    QString help;
    // Takes the option's values (the last one counts, unless the option
    // gathers them all) into `options`; returns what is wrong with them in
    // one line, which the table puts after the option's name.
    QString (*apply)(StartOptions& options, const QStringList& values);
    // The value the accepted line settings write back; null for an option
    // that is not a line setting.
    QString (*saved)(const LineSettings& line) = nullptr;
    bool inSettingsFile = true;
};

std::span<const OptionRow> OptionTable();

// The name --protocol takes for the dialect the options ask for.
QString DialectName(const StartOptions& options);

// The bridge the options ask for on `line`: the dialect's framing with the
// parts given instead (the answer gap "auto" is the line's silent
// interval), one command at a time where asked or where the dialect's bus
// has it so. QUILLON_REOPEN_INTERVAL_MS in the environment shortens the
// wait between tries of an absent port, for tests that watch several tries.
BridgeConfig ConfigFor(const StartOptions& options, const LineSettings& line, const TlsSetup& tls = {});

// What the command line means: run with these options, or stop at once
// with `text` on standard output (help, version: exit 0) or standard error
// (a wrong option or value, in one line: exit 2).
struct StartRequest {
    enum class Then { Run, ExitSuccess, ExitUsage };
    Then then = Then::Run;
    QString text;
    OptionValues given;  // what the command line gave, when it runs
};

StartRequest ParseCommandLine(const QStringList& arguments);

// The options of the settings file at `path`, by the same names, or why
// the file cannot be used. Nothing when the file does not exist yet.
SettingsFileValues ReadSettingsFile(const QString& path);

// The options from the file with the command line's on top; an error names
// the option and its value in one line.
struct BuiltOptions {
    StartOptions options;
    QString error;
};
BuiltOptions BuildOptions(const SettingsFileValues& fromFile, const OptionValues& fromCommandLine);

// Writes what the Setup dialog accepted back to the settings file; empty,
// or why it was not written.
QString SaveLineSettings(const QString& path, const LineSettings& settings);

}  // namespace quillon

#pragma once

#include "bridge/bridge_config.h"
#include "forwarding/allow_list.h"
#include "forwarding/dialect.h"
#include "forwarding/limits.h"
#include "platform/line_settings.h"
#include "shell/settings_file.h"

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

// What a start asks for, from the command line and a settings file. What
// is not given keeps its default (or, for the line, what the user picks in
// the Setup dialog).
struct StartOptions {
    LineSettings line;
    bool portGiven = false;
    int udpPort = kDefaultUdpPort;  // kNoPort: off
    QHostAddress listen = QHostAddress::AnyIPv4;
    int tcpPort = kNoPort;
    int tcpMaxClients = kDefaultTcpMaxClients;
    bool tcpKickOldest = false;
    int tcpIdleTimeoutS = 0;  // 0: never
    bool remotePort = false;  // --rfc2217
    bool remotePortLocked = false;
    // The controller to connect to (--connect); none when the host is empty.
    QString connectHost;
    quint16 connectPort = 0;
    QString tlsCert;
    QString tlsKey;
    QString tlsClientCa;
    // Made from the TLS files once they are read, at start.
    std::optional<QSslConfiguration> tlsServer;
    std::optional<QSslConfiguration> tlsClient;
    AllowList allowed;
    bool oneAtATime = false;
    int answerTimeoutMs = kDefaultAnswerTimeoutMs;
    bool noSetup = false;
    bool headless = false;
    QString config;
    QString log;  // the traffic log file; none when empty
    QString capture;  // the pcapng capture file; none when empty
    bool monitor = false;  // the traffic monitor open from the start
    QString control;  // the socket the running program answers on; none when empty
    QString status;  // ask the program at this socket for its state and exit
    QString attach;  // open the traffic monitor on the program at this socket
    const Dialect* dialect = &BangDialect();
    // Parts of the framing set apart from the dialect's: unset keeps the
    // dialect's, empty is none.
    std::optional<QByteArray> commandEnd;
    std::optional<QByteArray> answerStart;
    std::optional<QByteArray> answerEnd;
    std::optional<QByteArray> answerSuffix;
    std::optional<AnswerGapChoice> answerGap;
    bool json = false;  // with status: as JSON
    // The instance's name (--name); empty: HOST-PORT, see InstanceName.
    QString name;
    // The broker (--mqtt), as given; empty: none.
    QString mqtt;
    QString mqttCa;
    QString mqttCert;
    QString mqttKey;
    QString mqttCredentials;
    // Read from mqttCredentials by BuildOptions.
    QString mqttUser;
    QString mqttPassword;
    QString mqttTopic = QStringLiteral("quillon");
    int mqttQos = 1;
    bool mqttEvents = false;
    // --metrics: where /metrics is served; port 0: nowhere.
    QHostAddress metricsAddress;
    int metricsPort = 0;
    bool metricsAddressGiven = false;
    // List the instances on this broker and exit (--fleet URL).
    QString fleet;
    bool watch = false;  // with fleet: redraw as statuses change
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
    // gathers them all) into `options`; returns what is wrong, in one line.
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
BridgeConfig ConfigFor(const StartOptions& options, const LineSettings& line);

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

// Reads the TLS files the options name into their configurations; empty,
// or why they cannot be used, in one line. Needs the application to exist:
// Qt's TLS lives in a plugin it loads.
QString LoadTls(StartOptions& options);

// Writes what the Setup dialog accepted back to the settings file; empty,
// or why it was not written.
QString SaveLineSettings(const QString& path, const LineSettings& settings);

}  // namespace quillon

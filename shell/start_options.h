#pragma once

#include "forwarding/allow_list.h"
#include "platform/line_settings.h"

#include <QHostAddress>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>

namespace quillon {

// What a start asks for, from the command line and a settings file. Every
// line setting is optional: what is not given keeps the built-in value (or
// what the user picks in the Setup dialog).
struct StartOptions {
    std::optional<QString> port;
    std::optional<TBaudRate> baudRate;
    std::optional<int> customBaudRate;
    std::optional<TDataBits> dataBits;
    std::optional<TStopBits> stopBits;
    std::optional<TParityBits> parity;
    std::optional<int> flowPreset;  // a FlowControlEntry
    int udpPort = 7777;
    QHostAddress listen = QHostAddress::AnyIPv4;
    AllowList allowed;
    bool oneAtATime = false;
    int answerTimeoutMs = 1000;
    bool noSetup = false;
    bool headless = false;
    QString config;
    QString log;  // the traffic log file; none when empty
    bool monitor = false;  // the traffic monitor open from the start

    // `base` with the line settings given here.
    LineSettings Line(LineSettings base = {}) const;
};

// The options by their long names, each with its values as given.
using OptionValues = std::map<QString, QStringList>;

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

// The options of the settings file at `path`, by the same names. Nothing
// when the file does not exist yet.
OptionValues ReadSettingsFile(const QString& path);

// The options from the file with the command line's on top; an error names
// the option and its value in one line.
struct BuiltOptions {
    StartOptions options;
    QString error;
};
BuiltOptions BuildOptions(const OptionValues& fromFile, const OptionValues& fromCommandLine);

// Writes what the Setup dialog accepted back to the settings file.
void SaveLineSettings(const QString& path, const LineSettings& settings);

}  // namespace quillon

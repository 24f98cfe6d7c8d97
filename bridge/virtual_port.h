#pragma once

#include "bridge/dialer.h"
#include "forwarding/com_port_client.h"
#include "forwarding/read_pacing.h"
#include "platform/precise_delay.h"
#include "platform/virtual_terminal.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace quillon {

// A local serial port that is a remote line: what it is linked at, and
// where the line is.
struct VirtualPortConfig {
    QString link;
    // rfc2217: the program's settings follow to the remote line; raw TCP
    // carries bytes only.
    bool comPort = true;
    Dialer::Target remote;
    // The URL as the user gave it.
    QString url;
    // The terminal's first speed, stop bits and flow control; the remote
    // line's data bits and parity, which a pseudo-terminal cannot carry.
    LineSettings initial;
};

// Where a virtual port stands, for --status.
struct VirtualPortStatus {
    QString link;
    QString terminal;
    QString url;
    bool comPort = true;
    bool connected = false;
    // Since when it has been connected, or away.
    QDateTime since;
    // Why it is away; empty while connected or before the first try ends.
    QString away;
    // The settings the program made, with the remote line's data bits and
    // parity; whether the remote took COM-PORT-OPTION.
    LineSettings settings;
    bool settingsPass = false;
    qint64 toRemote = 0;
    qint64 fromRemote = 0;
    qint64 dropped = 0;
    qint64 connects = 0;
    qint64 losses = 0;
};

// The two halves joined: a pseudo-terminal a program opens as a serial
// port, and a connection to the remote line, dialled and dialled again.
// Bytes pass both ways as they come. A remote that reads slowly holds the
// program back, as a line's flow control would: the terminal is not read
// while too much waits for the remote; and a program that reads slowly
// holds the remote back the same way. A remote that sends a stream in small
// pieces is read in gathered runs, not piece by piece (ReadPacing). While
// the remote is away, what the program writes waits up to kAwayBytes; more
// is dropped, counted and told.
class VirtualPort : public QObject {
    Q_OBJECT

public:
    // Past this waiting for the remote, the terminal is not read.
    static constexpr qsizetype kHoldBytes = 64 * 1024;
    // Past this waiting for the program, the remote is not read: far less,
    // about what a terminal's line discipline holds, as socat, which reads
    // the remote only when the terminal took all it had. Measured with 8 MB
    // to a program: at 64 KiB here 16 of 21 runs went at half speed, at
    // 4 KiB 1 of 42. The slow runs wrote to the terminal as often and as
    // much at a time as the fast ones: the time went in waits, not work.
    static constexpr qsizetype kProgramHoldBytes = 4 * 1024;
    static constexpr qsizetype kAwayBytes = 64 * 1024;

    VirtualPort(VirtualPortConfig config, std::function<void(const QString& line)> told, QObject* parent = nullptr);
    ~VirtualPort() override;

    // Makes the terminal and its link, and dials; empty, or why the port
    // cannot be made in one line. `warning` gets what was made otherwise
    // than asked.
    QString Start(QString& warning);
    VirtualPortStatus Status() const;

private:
    void FromProgram(QByteArrayView bytes);
    void FromRemote(QByteArrayView bytes);
    void ToRemote(QByteArrayView bytes);
    void Connected(StreamConnection* stream);
    void Lost(const QString& reason);
    void SettingsChanged(const LineSettings& settings);
    void RemoteTookSome();
    void ProgramTookSome();
    void GatherDone();
    // The remote is read unless the program is behind or a stream gathers.
    void ReadRemoteIfDue();
    RemoteLineSettings ForRemote(const LineSettings& settings) const;
    LineSettings WithFixed(LineSettings settings) const;

    VirtualPortConfig config_;
    std::function<void(const QString&)> told_;
    std::unique_ptr<VirtualTerminal> terminal_;
    Dialer dialer_;
    QPointer<StreamConnection> stream_;
    std::optional<ComPortClient> client_;
    QByteArray away_;
    // The remote line's bytes of one read, unescaped.
    QByteArray fromServer_;
    bool awayFull_ = false;
    bool remoteSuspended_ = false;
    bool programBehind_ = false;
    bool gathering_ = false;
    ReadPacing pacing_;
    PreciseDelay gather_;
    QString lastFailure_;
    LineSettings settings_;
    VirtualPortStatus counts_;
};

}  // namespace quillon

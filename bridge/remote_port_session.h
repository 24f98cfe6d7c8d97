#pragma once

#include "forwarding/line_hold.h"
#include "forwarding/telnet_stream.h"
#include "platform/serial_line.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <set>

namespace quillon {

// One RFC 2217 client holding the line: Telnet with binary data both ways,
// the COM-PORT-OPTION commands applied to the line (or, locked, only
// answered with what is in force), and the line's and the modem's states
// told under the masks the client set. Nothing here waits: what goes to
// the client is handed to `send`.
class RemotePortSession : public LineHolder, private telnet::StreamSink {
public:
    // Tags of the writes the session makes, apart from the forwarding's.
    static constexpr quint64 kWriteTag = quint64(1) << 63;

    struct Calls {
        // Bytes for the client, Telnet already.
        std::function<void(QByteArrayView bytes)> send;
        // A setting the client changed, in the user's words.
        std::function<void(const QString& what)> changed;
        // Bytes the line took whole at once (the line's owner hears of
        // the others as of every queued write, by kWriteTag).
        std::function<void(QByteArrayView bytes)> written;
        // Bytes the line refused, and why.
        std::function<void(const QString& why)> failed;
        // Stop or go on reading the client: the line is behind.
        std::function<void(bool paused)> pauseClient;
    };

    RemotePortSession(SerialLine& line, bool locked, QString signature, Calls calls);

    // The server's side of the negotiation, sent at once.
    void Start();
    // Bytes from the client.
    void FromClient(QByteArrayView bytes);
    // Bytes the line received, for the client.
    void FromLine(QByteArrayView bytes) override;
    // Tells the modem's signals that changed since the last call, under
    // the client's mask.
    void CheckModem();
    // The port counted errors of the kinds `bits` (NOTIFY-LINESTATE's):
    // told to a client that asked for them.
    void LineErrorsSeen(quint8 bits);
    // One of the session's writes that had to wait is done: more may go.
    void LineTookWrite() { PumpToLine(); }

private:
    void Data(QByteArrayView bytes) override;
    void Negotiation(quint8 verb, quint8 option) override;
    void Subnegotiation(quint8 option, QByteArrayView payload) override;
    void Command(quint8 command, quint32 value, QByteArrayView text);
    quint32 Control(quint32 value);
    void Reply(quint8 command, quint32 value);
    void PumpToLine();

    SerialLine& line_;
    bool locked_;
    QString signature_;
    Calls calls_;
    telnet::StreamReader reader_;
    // The options each side has agreed to perform.
    std::set<quint8> weWill_;
    std::set<quint8> theyWill_;
    QByteArray out_;
    // The client's bytes the line has not taken yet; past a bound, the
    // client is not read until half of them have gone.
    QByteArray toLine_;
    bool clientPaused_ = false;
    bool suspended_ = false;
    QByteArray heldForClient_;
    // What was asked of a line the port does not have.
    std::optional<bool> breakWithout_;
    std::optional<bool> dtrWithout_;
    std::optional<bool> rtsWithout_;
    quint8 lineStateMask_ = 0;
    quint8 modemStateMask_ = 0xFF;
    quint8 modemState_ = 0;
};

}  // namespace quillon

#pragma once

#include "forwarding/com_port_option.h"
#include "forwarding/telnet_stream.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <optional>
#include <set>

namespace quillon {

// A remote line's settings in RFC 2217's own values.
struct RemoteLineSettings {
    quint32 baudRate = 9600;
    quint8 dataSize = 8;
    quint8 parity = com_port::kParityNone;
    quint8 stopSize = com_port::kStopOne;
    quint8 flow = com_port::kFlowNone;

    bool operator==(const RemoteLineSettings&) const = default;
};

// The client's side of a remote serial port (RFC 2217): binary data both
// ways, IAC doubled, and the settings asked for sent once the server has
// agreed to COM-PORT-OPTION, then each one again as it changes. Nothing
// here waits: what goes to the server is handed to `send`.
class ComPortClient : private telnet::StreamSink {
public:
    struct Calls {
        // Bytes for the server, Telnet already.
        std::function<void(QByteArrayView bytes)> send;
        // The remote line's bytes, valid during the call only.
        std::function<void(QByteArrayView bytes)> data;
        // Something the user should hear of, in one line.
        std::function<void(const QString& what)> told;
        // The server asked that nothing more be sent for now (true), or
        // that sending go on (false).
        std::function<void(bool suspended)> suspend;
    };

    explicit ComPortClient(Calls calls) : calls_(std::move(calls)) {}

    // The client's side of the negotiation, and `settings` once the server
    // agrees.
    void Start(const RemoteLineSettings& settings);
    // Settings to pass on: only what differs from what was sent goes.
    void Apply(const RemoteLineSettings& settings);
    void FromProgram(QByteArrayView bytes);
    void FromServer(QByteArrayView bytes);
    // Whether the server took COM-PORT-OPTION: settings reach its line.
    bool SettingsPass() const { return agreed_; }

private:
    void Data(QByteArrayView bytes) override;
    void Negotiation(quint8 verb, quint8 option) override;
    void Subnegotiation(quint8 option, QByteArrayView payload) override;
    void SendChanges();
    void Command(quint8 command, quint32 value);

    Calls calls_;
    telnet::StreamReader reader_;
    std::set<quint8> weWill_;
    std::set<quint8> theyWill_;
    bool agreed_ = false;
    bool refusalTold_ = false;
    RemoteLineSettings wanted_;
    std::optional<RemoteLineSettings> sent_;
    QByteArray out_;
};

}  // namespace quillon

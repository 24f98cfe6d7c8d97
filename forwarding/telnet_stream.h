#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>

namespace quillon::telnet {

// Telnet's bytes (RFC 854, 855) as a remote serial port (RFC 2217) uses
// them: IAC starts a command, and a data byte 0xFF goes as IAC IAC.
inline constexpr quint8 kIac = 0xFF;
inline constexpr quint8 kDont = 0xFE;
inline constexpr quint8 kDo = 0xFD;
inline constexpr quint8 kWont = 0xFC;
inline constexpr quint8 kWill = 0xFB;
inline constexpr quint8 kSb = 0xFA;
inline constexpr quint8 kSe = 0xF0;

// The options a remote serial port negotiates.
inline constexpr quint8 kBinary = 0;
inline constexpr quint8 kSuppressGoAhead = 3;
inline constexpr quint8 kComPort = 44;

// What a stream of Telnet bytes carries, told in the order it came.
class StreamSink {
public:
    virtual ~StreamSink() = default;
    // Data bytes, IAC IAC made one 0xFF again; valid during the call only.
    virtual void Data(QByteArrayView bytes) = 0;
    // IAC WILL/WONT/DO/DONT `option`.
    virtual void Negotiation(quint8 verb, quint8 option) = 0;
    // IAC SB `option` ... IAC SE, its payload unescaped.
    virtual void Subnegotiation(quint8 option, QByteArrayView payload) = 0;
};

// Cuts a Telnet stream into data, negotiations and subnegotiations, across
// reads cut anywhere. Other commands (NOP, GA, BRK from the client...) are
// passed over. A subnegotiation longer than kMaxSubnegotiationBytes is
// dropped whole: nothing a peer sends can grow what is kept.
class StreamReader {
public:
    static constexpr qsizetype kMaxSubnegotiationBytes = 256;

    void Feed(QByteArrayView bytes, StreamSink& sink);

private:
    enum class State : std::uint8_t { Data, Command, Option, Sub, SubIac };

    State state_ = State::Data;
    quint8 verb_ = 0;
    bool subTooLong_ = false;
    QByteArray sub_;
};

// `data` with every 0xFF doubled, appended to `out`.
void AppendEscaped(QByteArray& out, QByteArrayView data);
// IAC `verb` `option`.
void AppendNegotiation(QByteArray& out, quint8 verb, quint8 option);
// IAC SB `option` payload (escaped) IAC SE.
void AppendSubnegotiation(QByteArray& out, quint8 option, QByteArrayView payload);

}  // namespace quillon::telnet

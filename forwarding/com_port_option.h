#pragma once

#include "forwarding/telnet_stream.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace quillon::com_port {

// RFC 2217's commands, as the client sends them; the server answers each
// with its code plus kServerOffset and the value in force.
enum Command : quint8 {
    kSignature = 0,
    kSetBaudRate = 1,
    kSetDataSize = 2,
    kSetParity = 3,
    kSetStopSize = 4,
    kSetControl = 5,
    kNotifyLineState = 6,
    kNotifyModemState = 7,
    kFlowControlSuspend = 8,
    kFlowControlResume = 9,
    kSetLineStateMask = 10,
    kSetModemStateMask = 11,
    kPurgeData = 12,
};
inline constexpr quint8 kServerOffset = 100;

// SET-PARITY's values.
enum Parity : quint8 {
    kParityAsk = 0,
    kParityNone = 1,
    kParityOdd = 2,
    kParityEven = 3,
    kParityMark = 4,
    kParitySpace = 5
};
// SET-STOPSIZE's values.
enum StopSize : quint8 { kStopAsk = 0, kStopOne = 1, kStopTwo = 2, kStopOneAndHalf = 3 };
// SET-CONTROL's values.
enum Control : quint8 {
    kFlowAsk = 0,
    kFlowNone = 1,
    kFlowXonXoff = 2,
    kFlowHardware = 3,
    kBreakAsk = 4,
    kBreakOn = 5,
    kBreakOff = 6,
    kDtrAsk = 7,
    kDtrOn = 8,
    kDtrOff = 9,
    kRtsAsk = 10,
    kRtsOn = 11,
    kRtsOff = 12,
    kInboundFlowAsk = 13,
    kInboundFlowNone = 14,
    kInboundFlowXonXoff = 15,
    kInboundFlowHardware = 16,
};
// PURGE-DATA's values.
enum Purge : quint8 { kPurgeReceived = 1, kPurgeToSend = 2, kPurgeBoth = 3 };
// NOTIFY-LINESTATE's bits.
inline constexpr quint8 kLineDataReady = 0x01;
inline constexpr quint8 kLineOverrun = 0x02;
inline constexpr quint8 kLineParityError = 0x04;
inline constexpr quint8 kLineFramingError = 0x08;
inline constexpr quint8 kLineBreak = 0x10;
// NOTIFY-MODEMSTATE's bits.
inline constexpr quint8 kModemCts = 0x10;
inline constexpr quint8 kModemDsr = 0x20;
inline constexpr quint8 kModemRingIndicator = 0x40;
inline constexpr quint8 kModemCarrierDetect = 0x80;

// A client's command with its value, as its subnegotiation carried it;
// nothing for a command RFC 2217 does not define, or a payload of the
// wrong size for its command.
struct Request {
    quint8 command = kSignature;
    quint32 number = 0;  // the baud rate, or the one-byte value
    QByteArray text {};  // SIGNATURE's
};
std::optional<Request> ParseRequest(QByteArrayView payload);

// The server's answer to `command` with `value` in force: a baud rate in
// four bytes, anything else in one.
void AppendReply(QByteArray& out, quint8 command, quint32 value);
void AppendSignatureReply(QByteArray& out, const QString& signature);

// A command's name for the user, "SET-BAUDRATE".
QString CommandName(quint8 command);

}  // namespace quillon::com_port

/*
 * Translates RFC 2217 subnegotiation payloads for the server's side: ParseRequest reads what a
 * client asks, the Append functions wrap the answers in Telnet, and CommandName supplies text for
 * messages. Nothing is kept between calls.
 */
#include "forwarding/com_port_option.h"

#include <QtEndian>

#include <array>

namespace quillon::com_port {

// The quint8 cast matters in the range test: where char is signed, a byte of 200 would compare as
// -56 and pass.
std::optional<Request> ParseRequest(QByteArrayView payload)
{
    // A command RFC 2217 does not define has no reply of its own.
    if (payload.isEmpty() || quint8(payload[0]) > kPurgeData)
        return std::nullopt;
    Request request {.command = quint8(payload[0])};
    const QByteArrayView value = payload.sliced(1);
    switch (request.command) {
    case kSignature: request.text = value.toByteArray(); return request;
    case kSetBaudRate:
        if (value.size() != 4)
            return std::nullopt;
        request.number = qFromBigEndian<quint32>(value.data());
        return request;
    case kFlowControlSuspend:
    case kFlowControlResume: return request;
    // The remaining commands carry exactly one byte: payload 2, 8 gives SET-DATASIZE with number
    // 8, while 2 alone yields nothing.
    default:
        if (value.size() != 1)
            return std::nullopt;
        request.number = quint8(value[0]);
        return request;
    }
}

// A rate of 9600 is answered with 101, 0, 0, 0x25, 0x80 and a data size of 8 with 102, 8; suspend
// and resume send their code alone.
void AppendReply(QByteArray& out, quint8 command, quint32 value)
{
    QByteArray payload(1, char(command + kServerOffset));
    if (command == kSetBaudRate) {
        std::array<char, 4> bytes {};
        qToBigEndian(value, bytes.data());
        payload.append(bytes.data(), 4);
    } else if (command != kFlowControlSuspend && command != kFlowControlResume) {
        payload.append(char(value));
    }
    telnet::AppendSubnegotiation(out, telnet::kComPort, payload);
}

void AppendSignatureReply(QByteArray& out, const QString& signature)
{
    telnet::AppendSubnegotiation(out, telnet::kComPort,
                                 QByteArray(1, char(kSignature + kServerOffset)) + signature.toUtf8());
}

QString CommandName(quint8 command)
{
    // Indexed by command code, so the order must follow the Command enum; 13 and above fall back
    // to the number.
    static constexpr const char* kNames[] = {
        "SIGNATURE",          "SET-BAUDRATE",        "SET-DATASIZE",      "SET-PARITY",          "SET-STOPSIZE",
        "SET-CONTROL",        "NOTIFY-LINESTATE",    "NOTIFY-MODEMSTATE", "FLOWCONTROL-SUSPEND", "FLOWCONTROL-RESUME",
        "SET-LINESTATE-MASK", "SET-MODEMSTATE-MASK", "PURGE-DATA"};
    return command < std::size(kNames) ? QString::fromLatin1(kNames[command])
                                       : QStringLiteral("command %1").arg(command);
}

}  // namespace quillon::com_port

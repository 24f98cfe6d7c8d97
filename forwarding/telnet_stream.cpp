/*
 * Splits incoming Telnet bytes into data, negotiations and subnegotiations for a sink, and builds
 * the escaped bytes for the other direction. Feed runs a state machine whose state, verb and
 * collected subnegotiation persist between calls, so a command may be cut at any byte. Data goes
 * out as slices of the caller's buffer, while a subnegotiation is gathered in sub_ until it ends.
 */
#include "forwarding/telnet_stream.h"

namespace quillon::telnet {

void StreamReader::Feed(QByteArrayView bytes, StreamSink& sink)
{
    // Start of the pending run of data; the states other than Data set it anew before they return
    // to Data.
    qsizetype dataFrom = 0;
    const auto flushData = [&](qsizetype end) {
        if (end > dataFrom)
            sink.Data(bytes.sliced(dataFrom, end - dataFrom));
    };
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto byte = quint8(bytes[i]);
        switch (state_) {
        case State::Data:
            if (byte == kIac) {
                flushData(i);
                state_ = State::Command;
            }
            continue;
        case State::Command:
            if (byte == kIac) {
                // The escaped 0xFF is data: it starts the next run of data.
                dataFrom = i;
                state_ = State::Data;
                continue;
            }
            if (byte == kWill || byte == kWont || byte == kDo || byte == kDont) {
                verb_ = byte;
                state_ = State::Option;
            } else if (byte == kSb) {
                sub_.clear();
                subTooLong_ = false;
                state_ = State::Sub;
            } else {
                state_ = State::Data;
            }
            dataFrom = i + 1;
            continue;
        case State::Option:
            sink.Negotiation(verb_, byte);
            state_ = State::Data;
            dataFrom = i + 1;
            continue;
        case State::Sub:
            if (byte == kIac)
                state_ = State::SubIac;
            else if (sub_.size() < kMaxSubnegotiationBytes)
                sub_.append(char(byte));
            else
                subTooLong_ = true;
            continue;
        case State::SubIac:
            if (byte == kIac) {
                // The limit counts the option byte too, so at most 255 payload bytes are kept.
                if (sub_.size() < kMaxSubnegotiationBytes)
                    sub_.append(char(byte));
                else
                    subTooLong_ = true;
                state_ = State::Sub;
                continue;
            }
            // IAC SE ends it; any other command inside one ends it as well,
            // since the peer has plainly left the subnegotiation.
            if (!sub_.isEmpty() && !subTooLong_)
                sink.Subnegotiation(quint8(sub_[0]), QByteArrayView(sub_).sliced(1));
            sub_.clear();
            state_ = State::Data;
            dataFrom = i + 1;
            continue;
        }
    }
    // The trailing run goes out now, since nothing keeps the view after the call; in any other
    // state the last bytes belong to a command.
    if (state_ == State::Data)
        flushData(bytes.size());
}

void AppendEscaped(QByteArray& out, QByteArrayView data)
{
    qsizetype from = 0;
    // Each slice ends with the 0xFF it found and a second one follows: 01 FF 02 goes out as 01 FF,
    // then FF, then 02.
    for (qsizetype at; (at = data.indexOf(char(kIac), from)) >= 0; from = at + 1) {
        out.append(data.sliced(from, at + 1 - from));
        out.append(char(kIac));
    }
    out.append(data.sliced(from));
}

void AppendNegotiation(QByteArray& out, quint8 verb, quint8 option)
{
    out.append(char(kIac)).append(char(verb)).append(char(option));
}

void AppendSubnegotiation(QByteArray& out, quint8 option, QByteArrayView payload)
{
    out.append(char(kIac)).append(char(kSb)).append(char(option));
    // Unescaped, a payload holding FF F0 would end the subnegotiation early.
    AppendEscaped(out, payload);
    out.append(char(kIac)).append(char(kSe));
}

}  // namespace quillon::telnet

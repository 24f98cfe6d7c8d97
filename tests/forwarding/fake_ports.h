#pragma once

#include "forwarding/dialects.h"
#include "forwarding/forwarding.h"
#include "forwarding/limits.h"

#include <QString>
#include <QStringList>

#include <deque>

#include <cstdio>

#include <algorithm>
#include <vector>

#include <arpa/inet.h>
#include <sys/socket.h>

namespace quillon::test {

// A line that takes everything at once, or, while held, queues it in order
// as a held serial line does.
class FakeSerial : public LineOutput {
public:
    struct Queued {
        QByteArray bytes;
        quint64 tag = 0;
    };
    bool open = true;
    bool held = false;
    QByteArray written;
    std::deque<Queued> queued;

    WriteResult Write(QByteArrayView bytes, quint64 tag) override
    {
        if (!open)
            return {WriteResult::Outcome::Refused, QStringLiteral("Port Not Open"), true};
        if (bytes.isEmpty())
            return {};
        if (held || !queued.empty()) {
            queued.push_back({bytes.toByteArray(), tag});
            return {WriteResult::Outcome::Queued};
        }
        written.append(bytes);
        return {};
    }
};

struct SentDatagram {
    Peer to;
    QByteArray data;
    bool operator==(const SentDatagram&) const = default;
};

class FakeEndpoint : public DatagramEndpoint {
public:
    std::vector<SentDatagram> sent;
    // Connections that have closed: nothing can be sent on them.
    std::vector<quint32> closed;

    bool SendDatagram(QByteArrayView data, const Peer& to) override
    {
        if (std::ranges::find(closed, to.connection) != closed.end())
            return false;
        sent.push_back({to, data.toByteArray()});
        return true;
    }
};

// What the forwarding reported, as a window would show it.
class RecordingEvents : public ForwardingEvents {
public:
    std::vector<Peer> senders;
    QByteArray lastDatagram;
    QByteArray lastCommand;  // the part of it the dialect cut as the command
    QByteArray commands;
    QByteArray answer;  // the last answer framed, sent or not
    std::vector<QByteArray> nowhereToGo;
    std::vector<Peer> refused;
    std::vector<quint64> commandIds;
    std::vector<quint64> answeredIds;

    void DatagramReceived(const Peer& from, QByteArrayView datagram, qsizetype commandLength, quint64) override
    {
        senders.push_back(from);
        lastDatagram = datagram.toByteArray();
        lastCommand = datagram.first(commandLength).toByteArray();
    }
    void CommandWritten(QByteArrayView command, quint64 id) override
    {
        commands.append(command);
        commandIds.push_back(id);
    }
    void AnswerSent(const Peer&, const QByteArray& text, quint64 commandId) override
    {
        answer = text;
        answeredIds.push_back(commandId);
    }
    void AnswerNowhereToGo(const QByteArray& text) override
    {
        answer = text;
        nowhereToGo.push_back(text);
    }
    void DatagramRefused(const Peer& from) override { refused.push_back(from); }
    void Failed(const QString& message) override { failures << message; }

    QStringList failures;
};

// A peer at an IPv4 address in dotted decimal, or an IPv6 address.
inline Peer PeerAt(const char* text, quint16 port)
{
    Peer::Address ipv6 {};
    if (::inet_pton(AF_INET6, text, ipv6.data()) == 1)
        return {ipv6, port};
    unsigned a = 0, b = 0, c = 0, d = 0;
    std::sscanf(text, "%u.%u.%u.%u", &a, &b, &c, &d);
    return {(a << 24) | (b << 16) | (c << 8) | d, port};
}

class FakeTimer : public AnswerTimer {
public:
    bool running = false;
    int ms = 0;
    void StartWaiting(int waitMs) override
    {
        running = true;
        ms = waitMs;
    }
    void StopWaiting() override { running = false; }
};

// The silence the forwarding asked for; the test says when it has passed.
class FakeSilence : public SilenceTimer {
public:
    bool running = false;
    void RestartSilence(std::chrono::microseconds) override { running = true; }
    void StopSilence() override { running = false; }
};

// The dialect --protocol takes by `name`, and its framing on a line of
// 9600 bits per second, 8N1.
inline const Dialect& DialectNamed(const char* name)
{
    return **ValueNamed(DialectForms(), QString::fromLatin1(name));
}
inline Framing Preset(const char* name)
{
    return FramingOn(DialectNamed(name), 9600, 10);
}

// The forwarding wired to fakes.
struct FakeBridge {
    FakeSerial serial;
    FakeEndpoint endpoint;
    RecordingEvents events;
    FakeTimer timer;
    FakeSilence silence;
    Forwarding forwarding {serial, endpoint, events, timer, silence};
    ForwardingRules rules;

    // The dialect and its framing, as a start with --protocol `name` gives.
    void Speak(const char* name)
    {
        rules.dialect = &DialectNamed(name);
        rules.framing = Preset(name);
        forwarding.Apply(rules);
    }
    void Frame(const Framing& framing)
    {
        rules.framing = framing;
        forwarding.Apply(rules);
    }
    void OneAtATime(int answerTimeoutMs)
    {
        rules.answerTimeoutMs = answerTimeoutMs;
        forwarding.Apply(rules);
    }
    void Allow(const AllowList& allowed)
    {
        rules.allowed = allowed;
        forwarding.Apply(rules);
    }

    // The line falls silent for the framing's gap, if one was asked for.
    void Silence()
    {
        if (silence.running) {
            silence.running = false;
            forwarding.AnswerGapElapsed();
        }
    }

    // As the bridge does when the timer runs out.
    void TimeOut()
    {
        timer.running = false;
        forwarding.AnswerTimedOut();
    }

    // The held line frees and takes what waited, in order.
    void Release()
    {
        serial.held = false;
        while (!serial.queued.empty()) {
            const FakeSerial::Queued next = serial.queued.front();
            serial.queued.pop_front();
            serial.written.append(next.bytes);
            forwarding.WriteFinished(next.tag, next.bytes);
        }
    }
    // The first queued write runs out of time, or the line is lost with
    // everything queued.
    void FirstWriteTimesOut()
    {
        const FakeSerial::Queued late = serial.queued.front();
        serial.queued.pop_front();
        forwarding.WriteFailed(late.tag,
                               {QStringLiteral("Write timed out: 0 of %1 bytes sent").arg(late.bytes.size())});
    }
    void LineLostWhileHeld(const QString& message)
    {
        const quint64 first = serial.queued.front().tag;
        const qsizetype behind = qsizetype(serial.queued.size()) - 1;
        serial.queued.clear();
        serial.open = false;
        forwarding.WriteFailed(first, {message, true, behind});
    }

    void Receive(const QByteArray& datagram, Peer from = PeerAt("10.0.0.5", 5000))
    {
        forwarding.ForwardCommand(datagram, from);
    }
    void DeviceSends(const QByteArray& chunk) { forwarding.AssembleAnswers(chunk); }
};

}  // namespace quillon::test

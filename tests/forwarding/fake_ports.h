#pragma once

#include "forwarding/datagram_endpoint.h"
#include "forwarding/failures.h"
#include "forwarding/forwarding.h"
#include "forwarding/forwarding_view.h"
#include "forwarding/serial_link.h"

#include <QString>

#include <deque>
#include <vector>

namespace quillon::test {

class FakeSerial : public SerialLink {
public:
    bool open = true;
    QByteArray written;
    std::deque<QByteArray> reads;

    void Write(const char* data, int count) override
    {
        if (!open)
            throw EComPort(QStringLiteral("Port Not Open"));
        written.append(data, count);
    }
    QByteArray ReadStr(int count) override
    {
        QByteArray chunk = reads.front().left(count);
        reads.pop_front();
        return chunk;
    }
};

struct SentDatagram {
    QString host;
    int port;
    QByteArray data;
    bool operator==(const SentDatagram&) const = default;
};

class FakeEndpoint : public DatagramEndpoint {
public:
    QByteArray incoming;
    QString host;
    int port = 0;
    std::vector<SentDatagram> sent;
    int failNextSends = 0;

    void SetRemote(const QString& remoteHost, int remotePort) override
    {
        host = remoteHost;
        port = remotePort;
    }
    int ReadDatagram(char* buffer, int size) override
    {
        const int length = int(qMin<qsizetype>(size, incoming.size()));
        std::copy_n(incoming.constData(), length, buffer);
        return length;
    }
    void SendDatagram(const QByteArray& data) override
    {
        if (host.isEmpty() || failNextSends > 0) {
            failNextSends = qMax(0, failNextSends - 1);
            throw UDPSockError(QStringLiteral("Null Remote Address"));
        }
        sent.push_back({host, port, data});
    }
};

class FakeView : public ForwardingView {
public:
    QByteArray command;
    QByteArray answer;
    void ShowCommand(const QByteArray& text) override { command = text; }
    void ShowAnswer(const QByteArray& text) override { answer = text; }
};

// A bridge wired to fakes.
struct FakeBridge {
    FakeSerial serial;
    FakeEndpoint endpoint;
    FakeView view;
    Forwarding forwarding {serial, endpoint, view};

    void Receive(const QByteArray& datagram, const QString& from = QStringLiteral("10.0.0.5"), int port = 5000)
    {
        endpoint.incoming = datagram;
        forwarding.NMUDP1DataReceived(int(datagram.size()), from, port);
    }
    void DeviceSends(const QByteArray& chunk)
    {
        serial.reads.push_back(chunk);
        forwarding.ComPort1RxChar(int(chunk.size()));
    }
};

}  // namespace quillon::test

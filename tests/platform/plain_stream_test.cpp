// A controller's plain TCP connection, played by a socket pair: what a
// slow reader has not taken yet waits, in order, and all of it arrives.
#include "platform/plain_stream.h"
#include "tests/support/wait.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <cerrno>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillon::test {
namespace {

QByteArray Pattern(qsizetype size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + seed) % 251);
    return bytes;
}

// A TCP connection on loopback with small buffers, as a slow controller
// far away has: `ends[0]` the bridge's side, `ends[1]` the controller's.
bool LoopbackPair(int ends[2])
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener, 1) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return false;
    const int small = 4096;
    ends[1] = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::setsockopt(ends[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    if (::connect(ends[1], reinterpret_cast<sockaddr*>(&address), length) != 0)
        return false;
    ends[0] = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    ::close(listener);
    ::setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
    return ends[0] >= 0;
}

// A reader that takes little at a time, and only when the loop turns:
// every send but the first meets a full buffer, many of them half taken.
TEST(PlainStream, WhatASlowReaderHasNotTakenWaitsInOrderAndAllOfItArrives)
{
    int ends[2];
    ASSERT_TRUE(LoopbackPair(ends));
    PlainStream stream(ends[0]);

    QByteArray sent;
    QByteArray received;
    char room[2000];
    const auto readSome = [&] {
        const ssize_t got = ::read(ends[1], room, sizeof room);
        if (got > 0)
            received.append(room, got);
    };
    // Sends between reads and turns of the loop: some go straight out
    // whole, some half into a buffer the reader has not emptied, some
    // behind what already waits.
    for (int i = 0; i < 100; ++i) {
        const QByteArray chunk = Pattern(3000 + i * 37, i);
        ASSERT_TRUE(stream.Send(chunk, 1 << 22)) << "chunk " << i;
        sent += chunk;
        readSome();
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(WaitFor(
        [&] {
            readSome();
            return received.size() >= sent.size();
        },
        20000))
        << received.size() << " of " << sent.size() << " bytes arrived";
    EXPECT_TRUE(received == sent) << "what arrived is not what was sent, in order";
    ::close(ends[1]);
}

// Past the bound, a send is refused whole and nothing of it is queued.
TEST(PlainStream, ASendPastTheBoundIsRefusedWholeAndWhatWaitsStays)
{
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends), 0);
    PlainStream stream(ends[0]);
    QByteArray sent;
    // Fill the system's buffers, then what waits up to just under the bound.
    while (sent.size() < (1 << 22)) {
        const QByteArray chunk = Pattern(8192, int(sent.size() / 8192));
        if (!stream.Send(chunk, 16384))
            break;
        sent += chunk;
    }
    EXPECT_FALSE(stream.Send(Pattern(16384, 1), 16384));
    QByteArray received;
    char room[65536];
    EXPECT_TRUE(WaitFor([&] {
        const ssize_t got = ::read(ends[1], room, sizeof room);
        if (got > 0)
            received.append(room, got);
        return received.size() >= sent.size();
    }));
    EXPECT_TRUE(received == sent) << received.size() << " of " << sent.size();
    ::close(ends[1]);
}

// A taker that pauses in the middle of a burst gets nothing more until it
// resumes, however much waits: what it holds back is its bound.
TEST(PlainStream, APauseTakesHoldWithinTheBurstThatCausedIt)
{
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends), 0);
    const QByteArray sent = Pattern(150000, 3);
    qsizetype queued = 0;
    while (queued < sent.size()) {
        const ssize_t put = ::write(ends[1], sent.constData() + queued, size_t(sent.size() - queued));
        if (put <= 0)
            break;
        queued += put;
    }
    ASSERT_GT(queued, 65536 * 2) << "the pair holds too little to show a burst";

    PlainStream stream(ends[0]);
    QByteArray received;
    int calls = 0;
    stream.OnBytes = [&](QByteArrayView bytes) {
        received.append(bytes);
        if (++calls == 1)
            stream.PauseReading(true);
    };
    stream.Start();
    ASSERT_TRUE(WaitFor([&] { return calls > 0; }));
    EXPECT_EQ(calls, 1) << "read on while paused";
    stream.PauseReading(false);
    EXPECT_TRUE(WaitFor([&] { return received.size() >= queued; })) << received.size() << " of " << queued;
    EXPECT_TRUE(received == sent.first(queued));
    ::close(ends[1]);
}

// Dialled: ready once connected, the peer known by its address, bytes both
// ways, and each end told in the user's words.
TEST(PlainStream, ADialledConnectionCarriesBytesAndTellsItsEnd)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    PlainStream* stream = PlainStream::Dialled(QStringLiteral("127.0.0.1"), server.serverPort(), nullptr);
    bool ready = false;
    QByteArray received;
    QString closed;
    bool lost = true;
    stream->OnReady = [&] { ready = true; };
    stream->OnBytes = [&](QByteArrayView bytes) { received.append(bytes); };
    stream->OnClosed = [&](const QString& reason, bool wasLost) {
        closed = reason;
        lost = wasLost;
    };
    ASSERT_TRUE(WaitFor([&] { return ready && server.hasPendingConnections(); }));
    EXPECT_EQ(stream->Remote(), (Peer {0x7f000001u, server.serverPort()}));
    QTcpSocket* peer = server.nextPendingConnection();
    ASSERT_TRUE(stream->Send("ping", 1024));
    ASSERT_TRUE(WaitFor([&] { return peer->bytesAvailable() >= 4; }));
    EXPECT_EQ(peer->readAll(), "ping");
    peer->write("pong");
    ASSERT_TRUE(WaitFor([&] { return received.size() >= 4; }));
    EXPECT_EQ(received, "pong");
    peer->close();
    ASSERT_TRUE(WaitFor([&] { return !closed.isEmpty(); }));
    EXPECT_EQ(closed, QStringLiteral("the peer closed the connection"));
    EXPECT_FALSE(lost);
    delete stream;

    const quint16 nobody = server.serverPort();
    server.close();
    PlainStream* refused = PlainStream::Dialled(QStringLiteral("127.0.0.1"), nobody, nullptr);
    closed.clear();
    refused->OnReady = [&] { ready = false; };
    refused->OnClosed = [&](const QString& reason, bool wasLost) {
        closed = reason;
        lost = wasLost;
    };
    ASSERT_TRUE(WaitFor([&] { return !closed.isEmpty(); }));
    EXPECT_TRUE(ready) << "a refused connection was told ready";
    EXPECT_EQ(closed, QStringLiteral("Connection refused"));
    EXPECT_TRUE(lost);
    delete refused;
}

}  // namespace
}  // namespace quillon::test

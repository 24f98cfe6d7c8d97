// The controller the bridge dials, on a stream the test plays and with the
// test standing in for the clock: every failed try is followed by another,
// the waits double to 30 s, and a connection that came up starts them over.
#include "bridge/dialer.h"

#include <QPointer>

#include <gtest/gtest.h>

#include <vector>

namespace quillon::test {
namespace {

// A stream with no socket behind it: Send takes everything, nothing is ever waiting, and Close
// only notes that it was called. The tests make it succeed or fail by calling OnReady or OnClosed
// themselves.
class PlayedStream : public StreamConnection {
public:
    using StreamConnection::StreamConnection;
    bool Send(QByteArrayView, qsizetype) override { return true; }
    qsizetype Waiting() const override { return 0; }
    void Close() override { closed = true; }
    void PauseReading(bool) override {}
    bool closed = false;
};

struct Dialling {
    // QPointers, because the streams belong to the parent the dialer gives and may be deleted
    // while the test still looks at them.
    std::vector<QPointer<PlayedStream>> tries;
    std::vector<StreamConnection*> handedOver;
    QStringList states;
    // Declared last: its callbacks write into the members above, which therefore have to be built
    // before it and outlive it.
    Dialer dialer {{.dial =
                        [this](const Dialer::Target&, QObject* parent) {
                            auto* stream = new PlayedStream(parent);
                            tries.emplace_back(stream);
                            return stream;
                        },
                    .connected = [this](StreamConnection* stream) { handedOver.push_back(stream); },
                    .changed = [this](const QString& state) { states << state; }}};

    // Needs at least one try made, and its stream not yet deleted.
    PlayedStream& Latest() { return *tries.back(); }
    // The try under way fails, and the dialer's wait is over.
    void FailsAndWaitIsOver(const char* reason)
    {
        Latest().OnClosed(QString::fromLatin1(reason), true);
        ASSERT_TRUE(dialer.Waiting()) << "a try that failed is not tried again";
        // Takes the place of the timer running out, so no test has to sleep.
        dialer.DialNow();
    }
};

TEST(Dialer, EveryFailedTryIsFollowedByAnotherAfterAWaitThatDoublesToThirtySeconds)
{
    Dialling dialling;
    dialling.dialer.Apply({.host = QStringLiteral("plant"), .port = 7000});
    ASSERT_EQ(dialling.tries.size(), 1U);
    EXPECT_EQ(dialling.dialer.State(), QStringLiteral("connecting to plant:7000"));
    // After 16 the next double would be 32, which the limit cuts to 30, and there it stays.
    const int waits[] = {1, 2, 4, 8, 16, 30, 30};
    for (const int wait : waits) {
        dialling.Latest().OnClosed(QStringLiteral("Connection refused"), true);
        EXPECT_TRUE(dialling.dialer.Waiting());
        EXPECT_EQ(dialling.dialer.State(),
                  QStringLiteral("connecting to plant:7000 again in %1 s: Connection refused").arg(wait));
        dialling.dialer.DialNow();
    }
    // The seven waits each led to a try, and the one Apply made comes on top: eight.
    EXPECT_EQ(dialling.tries.size(), std::size(waits) + 1);
    EXPECT_TRUE(dialling.handedOver.empty());
}

TEST(Dialer, AConnectionThatCameUpStartsTheWaitsOverWhenItIsLost)
{
    Dialling dialling;
    dialling.dialer.Apply({.host = QStringLiteral("plant"), .port = 7000});
    // Three failures use up the waits of 1, 2 and 4 s; without a fresh start the loss below would
    // be followed by 8.
    for (const char* reason : {"Connection refused", "Host unreachable", "The TLS handshake failed"})
        dialling.FailsAndWaitIsOver(reason);
    dialling.Latest().OnReady();
    ASSERT_EQ(dialling.handedOver.size(), 1U);
    EXPECT_EQ(dialling.handedOver.front(), &dialling.Latest());
    EXPECT_EQ(dialling.dialer.State(), QStringLiteral("connected to plant:7000"));
    EXPECT_FALSE(dialling.dialer.Waiting());

    dialling.dialer.Lost(QStringLiteral("Connection reset by peer"));
    EXPECT_EQ(dialling.dialer.State(),
              QStringLiteral("connecting to plant:7000 again in 1 s: Connection reset by peer"));
    EXPECT_TRUE(dialling.dialer.Waiting());
}

TEST(Dialer, AnotherTargetDropsTheTryUnderWayAndNoneDialsNothing)
{
    Dialling dialling;
    dialling.dialer.Apply({.host = QStringLiteral("plant"), .port = 7000});
    QPointer<PlayedStream> first = dialling.tries.back();
    dialling.dialer.Apply({.host = QStringLiteral("plant"), .port = 7001});
    // Deleting the old stream or closing it are both accepted; the null check comes first so that
    // a deleted one is not touched.
    EXPECT_TRUE(first.isNull() || first->closed);
    ASSERT_EQ(dialling.tries.size(), 2U);
    EXPECT_EQ(dialling.dialer.State(), QStringLiteral("connecting to plant:7001"));

    dialling.dialer.Apply({});
    EXPECT_FALSE(dialling.dialer.Waiting());
    EXPECT_EQ(dialling.tries.size(), 2U);
    EXPECT_EQ(dialling.dialer.State(), QString());
}

}  // namespace
}  // namespace quillon::test

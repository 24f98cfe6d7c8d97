/*
 * Checks how WebSessions issues and forgets login tokens and how it slows down wrong tries from
 * one address. Time is a number the tests move by hand, so expiry and waits are checked to the
 * millisecond without sleeping. Each test gets a fresh fixture, so sessions and counted tries do
 * not carry over.
 */
#include "shell/web/web_sessions.h"

#include <gtest/gtest.h>

#include <set>

namespace quillon::test {
namespace {

class WebSessionsTest : public ::testing::Test {
public:
    qint64 nowMs = 1'000'000;
    // Reads nowMs through this at each call, so changing the member moves the clock for sessions.
    WebSessions sessions {[this] { return nowMs; }};
    const QHostAddress address {QStringLiteral("192.0.2.7")};
};

TEST_F(WebSessionsTest, ASessionIsFoundUntilItExpiresOrCloses)
{
    const QByteArray ada = sessions.Open("ada", WebRole::Operator);
    const QByteArray vic = sessions.Open("vic", WebRole::Viewer);
    EXPECT_NE(ada, vic);
    EXPECT_GE(ada.size(), 40) << "a token of 256 random bits";
    ASSERT_TRUE(sessions.Find(ada));
    EXPECT_EQ(sessions.Find(ada)->user, "ada");
    EXPECT_EQ(sessions.Find(ada)->role, WebRole::Operator);
    EXPECT_EQ(sessions.Find(vic)->role, WebRole::Viewer);
    EXPECT_FALSE(sessions.Find("made-up"));
    EXPECT_FALSE(sessions.Find(""));
    sessions.Close(vic);
    EXPECT_FALSE(sessions.Find(vic));
    // Found one millisecond before the end and gone at it: being found does not prolong a session.
    nowMs += WebSessions::kLifetimeMs - 1;
    EXPECT_TRUE(sessions.Find(ada));
    nowMs += 1;
    EXPECT_FALSE(sessions.Find(ada)) << "expired";
}

TEST_F(WebSessionsTest, TheOldestSessionMakesRoomAtTheBound)
{
    const QByteArray first = sessions.Open("first", WebRole::Viewer);
    std::set<QByteArray> tokens {first};
    for (int i = 1; i < WebSessions::kMaxSessions; ++i) {
        // Gives each session a later time, so that first is plainly the oldest.
        nowMs += 1;
        tokens.insert(sessions.Open("u", WebRole::Viewer));
    }
    EXPECT_EQ(tokens.size(), std::size_t(WebSessions::kMaxSessions));
    EXPECT_TRUE(sessions.Find(first));
    const QByteArray last = sessions.Open("last", WebRole::Viewer);
    EXPECT_FALSE(sessions.Find(first));
    EXPECT_TRUE(sessions.Find(last));
}

// Five wrong tries are free; after them each waits longer, up to its
// bound; a right one forgets them; other addresses are not held back, and
// an IPv4 address is one however it came.
TEST_F(WebSessionsTest, WrongTriesMakeTheirAddressWaitLongerEachTime)
{
    // Stops one short of kFreeTries, as the try that reaches that count already brings the first
    // wait.
    for (int i = 0; i < WebSessions::kFreeTries - 1; ++i) {
        sessions.Tried(address, false);
        EXPECT_EQ(sessions.WaitMs(address), 0) << i;
    }
    // The wait doubles from 1000 ms; after 32000 it would be 64000, but is held at 60000. Sitting
    // out a wait does not reset the count.
    const qint64 expected[] = {1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000};
    for (const qint64 wait : expected) {
        sessions.Tried(address, false);
        EXPECT_EQ(sessions.WaitMs(address), wait);
        EXPECT_EQ(sessions.WaitMs(QHostAddress(QStringLiteral("::ffff:192.0.2.7"))), wait) << "the same address";
        EXPECT_EQ(sessions.WaitMs(QHostAddress(QStringLiteral("192.0.2.8"))), 0);
        nowMs += wait - 1;
        EXPECT_EQ(sessions.WaitMs(address), 1);
        nowMs += 1;
        EXPECT_EQ(sessions.WaitMs(address), 0);
    }
    // Had the count survived, the wrong try after this would wait 60000 ms again.
    sessions.Tried(address, true);
    sessions.Tried(address, false);
    EXPECT_EQ(sessions.WaitMs(address), 0) << "a right try forgets the wrong ones";
}

}  // namespace
}  // namespace quillon::test

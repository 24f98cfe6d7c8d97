/*
 * Feeds raw bytes to an HttpRequestReader and checks the state it answers with, then the request
 * it hands over. Take is called only after Feed reports Ready, and an empty Feed then asks about
 * bytes still buffered. One login request is cut in two or followed by others, while the
 * parameterised test goes through inputs that must end in Bad.
 */
#include "shell/web/http_request_reader.h"

#include "tests/support/named_row.h"

#include <gtest/gtest.h>

namespace quillon::test {
namespace {

using State = HttpRequestReader::State;

// The body is exactly the 30 bytes Content-Length declares, its percent escapes counted undecoded;
// change one and the other must follow.
const QByteArray kLogin = "POST /login?next=%2F HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nOrigin: http://127.0.0.1:8080\r\n"
                          "Cookie: a=1; quillon_session=tok-en; b=2\r\n"
                          "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 30\r\n\r\n"
                          "name=ada&password=p%C3%A4ss+wd";

// Header names are asked for in lower case though sent capitalised, and %2F, %C3%A4 and + must
// come back decoded, while raw keeps the bytes as sent.
void ExpectLogin(const HttpRequest& request)
{
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/login");
    EXPECT_EQ(request.QueryValue("next"), "/");
    EXPECT_EQ(request.Header("host"), "127.0.0.1:8080");
    EXPECT_EQ(request.Header("origin"), "http://127.0.0.1:8080");
    EXPECT_EQ(request.Cookie("quillon_session"), "tok-en");
    // A cookie's name must match whole: quillon is only the start of quillon_session.
    EXPECT_EQ(request.Cookie("quillon"), "");
    EXPECT_EQ(request.FormValue("name"), "ada");
    EXPECT_EQ(request.FormValue("password"), QStringLiteral(u"päss wd"));
    EXPECT_TRUE(request.keepAlive);
    EXPECT_FALSE(request.upgradeToWebSocket);
    EXPECT_EQ(request.raw, kLogin);
}

// However the bytes are cut, the request is the same, whole once its last
// byte came and not before.
TEST(HttpRequestReader, ARequestCutAtEveryByteIsReadTheSame)
{
    // Cuts run from 1 to size - 1, so neither piece is empty and the first is never a whole
    // request.
    for (qsizetype cut = 1; cut < kLogin.size(); ++cut) {
        HttpRequestReader reader;
        EXPECT_EQ(reader.Feed(QByteArrayView(kLogin).first(cut)), State::NeedMore) << cut;
        EXPECT_TRUE(reader.Midway());
        ASSERT_EQ(reader.Feed(QByteArrayView(kLogin).sliced(cut)), State::Ready) << cut;
        ExpectLogin(reader.Take());
        EXPECT_FALSE(reader.Midway());
    }
}

// Requests that come one behind the other in one read are each read, and
// a WebSocket's request keeps its own bytes for its handshake.
TEST(HttpRequestReader, RequestsOneBehindTheOtherAreEachRead)
{
    const QByteArray upgrade = "GET /api/live HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                               "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
    HttpRequestReader reader;
    ASSERT_EQ(reader.Feed(kLogin + "GET / HTTP/1.0\r\n\r\n" + upgrade), State::Ready);
    ExpectLogin(reader.Take());
    // No new bytes: Ready comes from what the first Feed left buffered.
    ASSERT_EQ(reader.Feed({}), State::Ready);
    const HttpRequest plain = reader.Take();
    EXPECT_EQ(plain.path, "/");
    EXPECT_FALSE(plain.keepAlive) << "HTTP/1.0 closes unless asked otherwise";
    ASSERT_EQ(reader.Feed({}), State::Ready);
    const HttpRequest live = reader.Take();
    EXPECT_TRUE(live.upgradeToWebSocket);
    EXPECT_EQ(live.raw, upgrade);
    EXPECT_EQ(reader.Feed({}), State::NeedMore);
    EXPECT_FALSE(reader.Midway());
}

// A row's inner braces fill the NamedRow base, whose name becomes part of the test's name and so
// must be unique.
struct Refused : NamedRow {
    QByteArray bytes;
    const char* problem;
};

class HttpRequestReaderRefuses : public ::testing::TestWithParam<Refused> {};

// What the parser will not take ends the connection's requests, and no
// byte after it is read as a request.
TEST_P(HttpRequestReaderRefuses, WhatIsNotARequestOrPastItsBounds)
{
    HttpRequestReader reader;
    EXPECT_EQ(reader.Feed(GetParam().bytes), State::Bad);
    EXPECT_TRUE(reader.Problem().contains(QLatin1StringView(GetParam().problem))) << reader.Problem().toStdString();
    // This request is well formed, so Bad here shows that the refusal lasts.
    EXPECT_EQ(reader.Feed("GET / HTTP/1.1\r\nHost: h\r\n\r\n"), State::Bad);
}

// The unfinished head lacks its closing blank line, so the limit must act before the head ends.
// The 20000-byte body is refused on its declared length alone; the chunked one declares no total
// and sends 0x5000, or 20480, bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, HttpRequestReaderRefuses,
    ::testing::Values(
        Refused {{"HeadPastItsBound"}, "GET / HTTP/1.1\r\nX: " + QByteArray(9000, 'a') + "\r\n\r\n", "header limit"},
        Refused {{"HeadPastItsBoundUnfinished"}, "GET / HTTP/1.1\r\nX: " + QByteArray(9000, 'a'), "header limit"},
        Refused {{"BodyPastItsBound"}, "POST / HTTP/1.1\r\nContent-Length: 20000\r\n\r\n", "body limit"},
        Refused {{"ChunkedPastItsBound"},
                 "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5000\r\n" + QByteArray(0x5000, 'x') + "\r\n",
                 "body limit"},
        Refused {{"NotHttp"}, "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", "bad"},
        Refused {{"TwoLengths"}, "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", "bad"},
        Refused {{"BadLength"}, "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", "bad"}),
    kRowName);

}  // namespace
}  // namespace quillon::test

/*
 * Checks how failure texts are sorted into kinds and how a bridge report becomes the text
 * Prometheus reads. The first part is a table for FailureKind. The other tests fill a BridgeReport
 * by hand, call MetricsText and look for exact lines in the result, so a change to a metric's
 * name, labels or number format shows up here.
 */
#include "traffic/metrics_text.h"

#include "tests/support/named_row.h"

#include <gtest/gtest.h>

namespace quillon::test {
namespace {

// One failure text as a user would read it, and the kind it has to be counted under.
struct KindCase : NamedRow {
    const char* failure;
    const char* kind;
};

class FailureKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(FailureKinds, EachFailureTextHasItsKind)
{
    // The result is made a standard string so that the contents are compared, not pointers, and a
    // failure prints them.
    EXPECT_EQ(FailureKind(QString::fromUtf8(GetParam().failure)).toStdString(), GetParam().kind);
}

// Single words do not settle the kind: a refused command is "refused", but a refused connection is
// "connection". Likewise an answer can be discarded or dropped, which are two kinds. A text that
// fits none of the others, such as the last one, is "other".
INSTANTIATE_TEST_SUITE_P(
    Texts, FailureKinds,
    ::testing::Values(
        KindCase {{"NoAnswer"}, "No answer within 1000 ms; the next command was sent", "no_answer"},
        KindCase {{"LongAnswer"}, "Answer longer than 65507 bytes discarded", "answer_discarded"},
        KindCase {{"WrongCrc"}, "Modbus answer with a wrong CRC discarded (8 bytes)", "answer_discarded"},
        KindCase {
            {"ConnectionGone"}, "Answer for 10.0.0.7:50122/tcp dropped: its connection has closed", "answer_dropped"},
        KindCase {{"QueueFull"}, "Command refused: 1000 commands are already waiting for the line", "refused"},
        KindCase {{"LineHeld"},
                  "Command from 10.0.0.7:5000 refused, nothing written: x holds the line (RFC 2217)",
                  "refused"},
        KindCase {{"TooManyClients"},
                  "Connection from 10.0.0.7:5000/tcp refused: 16 controllers are connected",
                  "connection"},
        KindCase {{"Handshake"}, "TLS with 127.0.0.1:40810/tcp failed, nothing was taken from it: x", "connection"},
        KindCase {{"PortNotOpen"}, "Port Not Open", "line"},
        KindCase {{"WriteFailed"}, "WriteFile function failed (Error: 5)", "line"},
        KindCase {{"Other"}, "Null Remote Address", "other"}),
    kRowName);

// The text Prometheus reads: every family typed, every sample labelled
// with the name (escaped), and the histogram cumulative up to +Inf.
TEST(MetricsText, EverySampleCarriesTheNameAndTheHistogramIsCumulative)
{
    BridgeReport report;
    // Three failures are counted in total but only one comes with its text below. That one is of
    // kind "line", and the remaining 3 - 1 = 2 have to appear as "other".
    report.status.totals = {.datagramsIn = 7, .answersSent = 5, .failures = 3};
    report.failures = {{QStringLiteral("Port Not Open"), 1}};
    RoundTripTimes times;
    TrafficBatch batch;
    // Command ids with their round trips in microseconds: 0.3 ms, 2 ms and 7 s.
    const std::pair<quint64, qint64> trips[] = {{1, 300}, {2, 2000}, {3, 7'000'000}};
    for (const auto& [id, us] : trips) {
        batch.Add({.kind = TrafficEvent::Kind::CommandWritten, .usSinceEpoch = 1'000'000, .commandId = id});
        batch.Add({.kind = TrafficEvent::Kind::AnswerSent, .usSinceEpoch = 1'000'000 + us, .commandId = id});
        // A second answer to the same command, 8 s after it was written. Were it counted, the
        // histogram would end at 6 and not at 3.
        batch.Add({.kind = TrafficEvent::Kind::AnswerSent, .usSinceEpoch = 9'000'000, .commandId = id});
    }
    times.Take(batch);
    // The quotes in the name have to come out as \" in each label, or they would end the label
    // value early.
    const QByteArray text = MetricsText(report, {.name = QStringLiteral("lab \"3\""), .roundTrips = &times});

    EXPECT_TRUE(
        text.contains("# TYPE quillon_answers_total counter\nquillon_answers_total{name=\"lab \\\"3\\\"\"} 5\n"))
        << text.toStdString();
    EXPECT_TRUE(text.contains("quillon_failures_total{name=\"lab \\\"3\\\"\",kind=\"line\"} 1\n"));
    EXPECT_TRUE(text.contains("quillon_failures_total{name=\"lab \\\"3\\\"\",kind=\"other\"} 2\n"))
        << "failures past the texts kept are counted";
    EXPECT_FALSE(text.contains("quillon_mqtt_dropped_total")) << "no broker, no such counter";
    // The report's line state was never set, and that has to read as down.
    EXPECT_TRUE(text.contains("quillon_line_up{name=\"lab \\\"3\\\"\"} 0\n"));
    // Each bucket counts the trips up to its bound: 0.3 ms is within 0.0005 s, 2 ms joins it by
    // 0.0025 s, and 7 s is past the 5 s bound, so it shows only in +Inf. That gives 1, 2, 2 and 3.
    EXPECT_TRUE(text.contains("quillon_round_trip_seconds_bucket{name=\"lab \\\"3\\\"\",le=\"0.0005\"} 1\n"));
    EXPECT_TRUE(text.contains("quillon_round_trip_seconds_bucket{name=\"lab \\\"3\\\"\",le=\"0.0025\"} 2\n"));
    EXPECT_TRUE(text.contains("quillon_round_trip_seconds_bucket{name=\"lab \\\"3\\\"\",le=\"5\"} 2\n"));
    EXPECT_TRUE(text.contains("quillon_round_trip_seconds_bucket{name=\"lab \\\"3\\\"\",le=\"+Inf\"} 3\n"));
    EXPECT_TRUE(text.contains("quillon_round_trip_seconds_count{name=\"lab \\\"3\\\"\"} 3\n"))
        << "a second answer to one command is no second round trip";
    // Looks at the samples not checked by name above as well: whatever is neither blank nor a #
    // line must have the name as its first label.
    for (const QByteArray& line : text.split('\n')) {
        if (!line.isEmpty() && !line.startsWith('#')) {
            EXPECT_TRUE(line.contains("{name=")) << line.toStdString();
        }
    }
}

// The line is up while it is open, whether it opened at the start or came
// back after a loss; down in every other state.
TEST(MetricsText, TheLineIsUpWhileItIsOpenHoweverItOpened)
{
    // Each state is paired with the value the gauge must show, 1 for up and 0 for down.
    const std::pair<SerialLineState, int> states[] = {{SerialLineState::Open, 1},
                                                      {SerialLineState::Reopened, 1},
                                                      {SerialLineState::Waiting, 0},
                                                      {SerialLineState::Lost, 0},
                                                      {SerialLineState::Closed, 0}};
    for (const auto& [state, up] : states) {
        BridgeReport report;
        report.status.line = TrafficEvent {.kind = TrafficEvent::Kind::SerialLine, .lineState = state};
        const QByteArray text = MetricsText(report, {.name = QStringLiteral("lab")});
        // The newline is part of the text looked for, so the value has to be exactly 0 or 1 and
        // not merely begin with it.
        EXPECT_TRUE(text.contains("quillon_line_up{name=\"lab\"} " + QByteArray::number(up) + "\n"))
            << int(state) << "\n"
            << text.toStdString();
    }
}

}  // namespace
}  // namespace quillon::test

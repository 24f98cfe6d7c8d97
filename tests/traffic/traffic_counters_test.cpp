/*
 * Feeds made-up events and statuses to TrafficCounters and checks the round-trip times and the
 * line text it derives. Written and Answered make the two halves of a round trip, joined by the
 * command id, and the time is the difference of their usSinceEpoch. Add takes events in the order
 * they happened, while SetStatus replaces what LineText reports from.
 */
#include "traffic/traffic_counters.h"
#include "traffic/traffic_text.h"

#include <gtest/gtest.h>

namespace quillon::test {
namespace {

using Kind = TrafficEvent::Kind;

// The id has to match the one given to Answered; the bytes play no part in the pairing.
TrafficEvent Written(quint64 id, qint64 us)
{
    return {.kind = Kind::CommandWritten, .usSinceEpoch = us, .bytes = "C\r", .commandId = id};
}

TrafficEvent Answered(quint64 id, qint64 us)
{
    return {
        .kind = Kind::AnswerSent, .usSinceEpoch = us, .peer = {0x7f000001, 5000}, .bytes = "!C\r\r", .commandId = id};
}

// A round trip runs from a command's write to the answer sent for it; an
// answer for no awaited command (a device talking on its own, a second
// answer) adds none.
TEST(TrafficCounters, RoundTripsPairAnswersWithTheirCommands)
{
    TrafficCounters counters;
    EXPECT_FALSE(counters.LastRoundTripUs().has_value());
    EXPECT_FALSE(counters.MedianRoundTripUs().has_value());

    // Command 1 takes 1300 - 1000 = 300 us and command 2 takes 1500 - 1100 = 400 us. The two
    // overlap, so pairing by order of arrival alone would not be enough in general.
    for (const TrafficEvent& event : {Written(1, 1000), Written(2, 1100), Answered(1, 1300), Answered(2, 1500)})
        counters.Add(event);
    EXPECT_EQ(counters.LastRoundTripUs(), 400);
    // Command 2 was already answered, so this must not count as 9000 - 1100 = 7900 us; id 0 below
    // matches no command written here.
    counters.Add(Answered(2, 9000));
    counters.Add(Answered(0, 9500));
    EXPECT_EQ(counters.LastRoundTripUs(), 400);
    counters.Add(Written(3, 10000));
    counters.Add(Written(4, 10100));
    counters.Add(Answered(4, 10200));  // command 3 was never answered
    EXPECT_EQ(counters.LastRoundTripUs(), 100);
    EXPECT_EQ(counters.MedianRoundTripUs(), 300);  // of 300, 400, 100
}

TEST(TrafficCounters, MedianIsOfTheLatestRoundTrips)
{
    TrafficCounters counters;
    quint64 id = 0;
    // Writing at time 0 makes the answer's time the length of the round trip.
    const auto roundTrip = [&](qint64 us) {
        counters.Add(Written(++id, 0));
        counters.Add(Answered(id, us));
    };
    for (std::size_t i = 0; i < TrafficCounters::kRoundTripsKept; ++i)
        roundTrip(1000000);
    // Leaves 501 short trips and 499 long ones among the thousand kept. With 500 of each, the
    // upper of the middle two would still be 1,000,000.
    for (std::size_t i = 0; i < TrafficCounters::kRoundTripsKept / 2 + 1; ++i)
        roundTrip(200);
    EXPECT_EQ(counters.MedianRoundTripUs(), 200);
}

// Of 1 to 1,001 us the latest thousand are 2 to 1,001: their median (the
// upper of the middle two) is 502, where all of them would give 501.
TEST(TrafficCounters, MedianIsOfExactlyTheLatestThousand)
{
    TrafficCounters counters;
    // Goes one past the number kept, so exactly the first round trip, 1 us, is dropped.
    for (quint64 us = 1; us <= TrafficCounters::kRoundTripsKept + 1; ++us) {
        counters.Add(Written(us, 0));
        counters.Add(Answered(us, qint64(us)));
    }
    EXPECT_EQ(counters.MedianRoundTripUs(), 502);
}

TEST(TrafficCounters, LineInPlainWords)
{
    LineSettings line;
    line.port = QStringLiteral("ttyUSB0");
    TrafficCounters counters;
    // Before a status brings a line event there is nothing to report, whatever port is configured.
    EXPECT_EQ(counters.LineText(line), QStringLiteral("not opened yet"));
    const qint64 at = 1'800'000'000'000'000;
    counters.SetStatus({.line = TrafficEvent {.kind = Kind::SerialLine,
                                              .usSinceEpoch = at,
                                              .text = "ttyUSB0",
                                              .reason = "No such file or directory",
                                              .lineState = SerialLineState::Waiting}});
    // The expected time comes from TimeOfDay as well, so the test does not depend on the machine's
    // time zone.
    EXPECT_EQ(counters.LineText(line),
              QStringLiteral("waiting for ttyUSB0 since %1: No such file or directory").arg(TimeOfDay(at).left(8)));
    counters.SetStatus({.line = TrafficEvent {.kind = Kind::SerialLine,
                                              .usSinceEpoch = at,
                                              .text = "/dev/serial/by-id/x",
                                              .lineState = SerialLineState::Open}});
    // The name comes from the status's event and the settings from the argument, so the configured
    // ttyUSB0 is not shown.
    EXPECT_EQ(counters.LineText(line), QStringLiteral("open /dev/serial/by-id/x 9600 8N1"));
    // A remote serial port's client set the line otherwise.
    LineSettings held = line;
    held.baudRate = 19200;
    held.parity = QSerialPort::OddParity;
    // Settings in force that differ from the configured ones are shown first, with the configured
    // ones in brackets.
    counters.SetStatus({.line = TrafficEvent {.kind = Kind::SerialLine,
                                              .usSinceEpoch = at,
                                              .text = "/dev/serial/by-id/x",
                                              .lineState = SerialLineState::Open},
                        .lineInForce = held});
    EXPECT_EQ(counters.LineText(line), QStringLiteral("open /dev/serial/by-id/x 19200 8O1 (configured 9600 8N1)"));
}

}  // namespace
}  // namespace quillon::test

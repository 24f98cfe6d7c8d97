/*
 * Checks a traffic table limited to five events, and the filter laid over it. Each event carries
 * its number as its time, so a list of times tells which rows are left and in what order. The
 * helpers turn ranges of numbers into batches, the tests append these to the fixture's model, and
 * the rows are read back through the model or the filter. Steps within a test build on each other:
 * what a later append pushes out depends on the earlier ones.
 */
#include "traffic/traffic_filter.h"
#include "traffic/traffic_table_model.h"

#include <QAbstractItemModelTester>

#include <gtest/gtest.h>

namespace quillon::test {
namespace {

using Kind = TrafficEvent::Kind;

// The number serves as time and as content, so a row can be checked either way: Datagram(15) has
// time 15 and the bytes C15 with a carriage return. 0x7f000001 is 127.0.0.1.
TrafficEvent Datagram(int number, quint16 port = 5000)
{
    return {.kind = Kind::DatagramReceived,
            .usSinceEpoch = number,
            .peer = {0x7f000001, port},
            .bytes = "C" + QByteArray::number(number) + '\r'};
}

// The events as one batch.
QList<TrafficBatch> Batch(const TrafficEvents& events)
{
    TrafficBatch batch;
    for (const TrafficEvent& event : events)
        batch.Add(event);
    return {batch};
}

// Half-open range in a single batch: Datagrams(3, 7) holds events 3, 4, 5 and 6.
QList<TrafficBatch> Datagrams(int from, int to)
{
    TrafficEvents events;
    for (int i = from; i < to; ++i)
        events.append(Datagram(i));
    return Batch(events);
}

// The model as views see it: QAbstractItemModelTester checks every insert
// and removal against what the model then reports.
class TrafficTable : public ::testing::Test {
protected:
    std::vector<qint64> Shown() const
    {
        std::vector<qint64> times;
        for (int row = 0; row < model.rowCount(); ++row)
            times.push_back(model.Header(row).usSinceEpoch);
        return times;
    }

    TrafficTableModel model {{}, 5};
    // Declared after the model it points to, so it is built later and destroyed first.
    QAbstractItemModelTester tester {&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
};

TEST_F(TrafficTable, KeepsTheLatestEventsInOrderAndCountsTheOnesThatDroppedOff)
{
    model.Append(Datagrams(0, 3));
    EXPECT_EQ(Shown(), (std::vector<qint64> {0, 1, 2}));
    // Seven events for five rows: 0 and 1 fall off the front.
    model.Append(Datagrams(3, 7));
    EXPECT_EQ(Shown(), (std::vector<qint64> {2, 3, 4, 5, 6}));
    EXPECT_EQ(model.Dropped(), 2);
    model.Append(Datagrams(7, 9));  // the front batch only partly
    EXPECT_EQ(Shown(), (std::vector<qint64> {4, 5, 6, 7, 8}));
    model.Append(Datagrams(9, 21));  // longer than the table
    EXPECT_EQ(Shown(), (std::vector<qint64> {16, 17, 18, 19, 20}));
    // 21 events came in and five are left, so 16 are gone, 9 to 15 from the last append among
    // them.
    EXPECT_EQ(model.Dropped(), 16);

    model.Clear();
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.Dropped(), 0);
    model.Append(Datagrams(21, 23));
    EXPECT_EQ(Shown(), (std::vector<qint64> {21, 22}));
}

TEST_F(TrafficTable, SeveralBatchesAtOnceAreCutWhereTheTableEnds)
{
    // One batch per range, so a single Append gets several batches at once.
    const auto batches = [](std::initializer_list<std::pair<int, int>> ranges) {
        QList<TrafficBatch> list;
        for (const auto& [from, to] : ranges)
            list += Datagrams(from, to);
        return list;
    };
    model.Append(batches({{0, 2}, {2, 3}}));
    EXPECT_EQ(Shown(), (std::vector<qint64> {0, 1, 2}));
    model.Append(batches({{3, 5}, {5, 7}}));
    EXPECT_EQ(Shown(), (std::vector<qint64> {2, 3, 4, 5, 6}));
    model.Append(batches({{7, 9}, {9, 17}, {17, 20}}));  // the first never shown, the second only at its end
    EXPECT_EQ(Shown(), (std::vector<qint64> {15, 16, 17, 18, 19}));
    EXPECT_EQ(model.Dropped(), 15);
    // Row 0 now lies inside a batch, so its bytes are checked as well as its time.
    EXPECT_EQ(model.Event(0).bytes, QByteArray("C15\r"));
    model.Append(batches({{20, 21}}));
    EXPECT_EQ(Shown(), (std::vector<qint64> {16, 17, 18, 19, 20}));
}

TEST_F(TrafficTable, ColumnsShowTheEventAsText)
{
    // The size is given because the bytes contain a zero, where a plain literal would be cut off.
    TrafficEvent answer {
        .kind = Kind::AnswerSent, .peer = {0x0a000005, 5000}, .bytes = QByteArray("!OK\0\r\r", 6), .commandId = 1};
    model.Append(Batch({answer, {.kind = Kind::Failure, .text = "Port Not Open"}}));
    const auto cell = [&](int row, int column) { return model.data(model.index(row, column)).toString(); };
    EXPECT_EQ(cell(0, TrafficTableModel::What), QStringLiteral("answer out"));
    EXPECT_EQ(cell(0, TrafficTableModel::Controller), QStringLiteral("10.0.0.5:5000"));
    EXPECT_EQ(cell(0, TrafficTableModel::Length), QStringLiteral("6"));
    EXPECT_EQ(cell(0, TrafficTableModel::Text), QStringLiteral("!OK␀␍␍"));
    EXPECT_EQ(cell(0, TrafficTableModel::Hex), QStringLiteral("21 4F 4B 00 0D 0D"));
    // Without peer and bytes both cells stay empty, the length not even 0, and the text column
    // takes the event's own text.
    EXPECT_EQ(cell(1, TrafficTableModel::Controller), QString());
    EXPECT_EQ(cell(1, TrafficTableModel::Length), QString());
    EXPECT_EQ(cell(1, TrafficTableModel::Text), QStringLiteral("Port Not Open"));
}

TEST_F(TrafficTable, FilterShowsOneKindAndOneController)
{
    TrafficFilter filter;
    filter.setSourceModel(&model);
    QAbstractItemModelTester filterTester(&filter, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.Append(Batch(
        {Datagram(0, 5000),
         Datagram(1, 6000),
         {.kind = Kind::AnswerSent, .usSinceEpoch = 2, .peer = {0x7f000001, 5000}, .bytes = "!C0\r\r", .commandId = 1},
         {.kind = Kind::AnswerSent, .usSinceEpoch = 3, .peer = Peer::Console(), .bytes = "!X\r\r", .commandId = 2}}));
    const auto shown = [&] {
        // Rows of the filter are not rows of the model, so each is mapped back before its time is
        // read.
        std::vector<qint64> times;
        for (int row = 0; row < filter.rowCount(); ++row)
            times.push_back(model.Header(filter.mapToSource(filter.index(row, 0)).row()).usSinceEpoch);
        return times;
    };
    EXPECT_EQ(shown(), (std::vector<qint64> {0, 1, 2, 3}));
    filter.SetKind(Kind::AnswerSent);
    EXPECT_EQ(shown(), (std::vector<qint64> {2, 3}));
    // Part of the address is enough, and both conditions must hold: event 0 has the port but not
    // the kind, event 3 the kind but not the port.
    filter.SetController(QStringLiteral(":5000"));
    EXPECT_EQ(shown(), (std::vector<qint64> {2}));
    filter.SetKind(std::nullopt);
    EXPECT_EQ(shown(), (std::vector<qint64> {0, 2}));
    filter.SetController(QStringLiteral("console"));
    EXPECT_EQ(shown(), (std::vector<qint64> {3}));
    // Seven events for five rows push out 0 and 1, both hidden already; the new ones come from
    // port 5000, so 3 stays alone.
    model.Append(Datagrams(4, 7));  // the filter follows as events come and go
    EXPECT_EQ(shown(), (std::vector<qint64> {3}));
    filter.SetController({});
    EXPECT_EQ(shown(), (std::vector<qint64> {2, 3, 4, 5, 6}));
}

}  // namespace
}  // namespace quillon::test

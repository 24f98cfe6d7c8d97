/*
 * Feeds status messages to a FleetRoster as a broker would deliver them, topic and payload, and
 * reads the list back as a text table and as JSON. Take returns whether the message changed the
 * roster; Text and Json show what it then holds. The offline tests start from the full online
 * status that Status builds and follow it with a bare offline one, so they can tell what is kept
 * from what is replaced.
 */
#include "fleet/fleet_roster.h"

#include <QDateTime>
#include <QJsonArray>

#include <gtest/gtest.h>

namespace quillon::test {
namespace {

// Builds a complete online status. The two-argument arg fills %1 and %2 in one step, which leaves
// %3 for the number.
QByteArray Status(const char* name, const char* protocol, int answers)
{
    return QStringLiteral(R"({"name":"%1","host":"lab3","udp":{"address":"0.0.0.0","port":7777},)"
                          R"("tcp":{"address":"0.0.0.0","port":502,"connections":0},"protocol":"%2",)"
                          R"("line":{"state":"open","port":"/dev/ttyUSB0","since":"2026-12-17T09:30:00.000"},)"
                          R"("counts":{"answers_sent":%3,"failures":1}})")
        .arg(QLatin1StringView(name), QLatin1StringView(protocol))
        .arg(answers)
        .toUtf8();
}

TEST(FleetRoster, ListsEachInstanceByNameWithItsStateInColumns)
{
    FleetRoster roster("site");
    EXPECT_TRUE(roster.Take("site/pump/status", Status("pump", "modbus-tcp", 12)));
    EXPECT_TRUE(roster.Take("site/lab-scale/status", Status("lab-scale", "bang", 3)));
    EXPECT_FALSE(roster.Take("other/x/status", Status("x", "bang", 0))) << "another prefix";
    EXPECT_FALSE(roster.Take("site/pump/answer", "!OK\r")) << "not a status";
    EXPECT_FALSE(roster.Take("site/a/b/status", Status("b", "bang", 0))) << "a name holds no /";
    EXPECT_FALSE(roster.Take("site/junk/status", "not json"));

    const QStringList lines = roster.Text(QDateTime::currentDateTime()).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3);
    // simplified reduces the padding between columns to single spaces, so the fields can be
    // compared without knowing the widths.
    EXPECT_EQ(lines[0].simplified(), "NAME HOST LISTENS PROTOCOL LINE ANSWERS FAILURES SINCE STATE");
    // lab-scale comes first though pump was taken first: rows are sorted by name.
    EXPECT_EQ(lines[1].simplified(),
              "lab-scale lab3 udp 7777, tcp 502 bang open /dev/ttyUSB0 3 1 2026-12-17 09:30:00 online");
    EXPECT_TRUE(lines[2].startsWith("pump ")) << lines[2].toStdString();
    // Uses the raw lines, padding included: the state must start at the same offset in both.
    EXPECT_EQ(lines[1].indexOf(u"online"), lines[2].indexOf(u"online")) << "columns line up";
}

// The will leaves the instance in the list, offline, with what was known
// of it; an empty retained message takes it off the broker and the list.
TEST(FleetRoster, AWillMarksAnInstanceOfflineAndAnEmptyStatusRemovesIt)
{
    FleetRoster roster("quillon");
    roster.Take("quillon/pump/status", Status("pump", "bang", 5));
    EXPECT_TRUE(roster.Take("quillon/pump/status", R"({"state":"offline"})"));
    EXPECT_FALSE(roster.Take("quillon/pump/status", R"({"state":"offline"})")) << "nothing changed";
    const QString text = roster.Text(QDateTime::currentDateTime());
    // The heading comes first, so element 1 is the only instance's row; it must end in the bare
    // word, with no duration.
    EXPECT_TRUE(text.split(u'\n')[1].endsWith(u"offline")) << "since when is not known";
    EXPECT_TRUE(text.contains(u"/dev/ttyUSB0")) << "what was known stays";
    const QJsonObject pump = roster.Json().value("instances").toArray().at(0).toObject();
    EXPECT_EQ(pump.value("name").toString(), "pump");
    EXPECT_FALSE(pump.value("online").toBool());

    roster.Take("quillon/gone/status", R"({"state":"offline"})");
    EXPECT_EQ(roster.Json().value("instances").toArray().size(), 2) << "seen only offline, still listed";
    // The other instance remains, so two entries become one.
    EXPECT_TRUE(roster.Take("quillon/pump/status", ""));
    EXPECT_EQ(roster.Json().value("instances").toArray().size(), 1);
}

// How long an instance has been offline: from when its leaving said, or,
// for a will that came while this view watched, from when it came; a will
// the broker kept says nothing of when.
TEST(FleetRoster, AnOfflineInstanceSaysSinceWhenWhereThatIsKnown)
{
    // A fixed now makes the durations exact: 11:55 to 12:00 is 5 min, 7200 s is 2 h. Times in the
    // table are local, hence the conversions.
    const QDateTime now = QDateTime::fromString(QStringLiteral("2026-12-17T12:00:00.000Z"), Qt::ISODateWithMs);
    const QString local = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    struct Case {
        const char* what;
        QByteArray offline;
        // Null means that no time of arrival is given.
        QDateTime heardAt;
        QString state;
        QString since;
    } cases[] = {
        {"left",
         R"({"state":"offline","since":"2026-12-17T11:55:00.000Z"})",
         {},
         "offline for 5 min",
         now.addSecs(-300).toLocalTime().toString(local)},
        {"will watched", R"({"state":"offline"})", now.addSecs(-7200), "offline for 2 h",
         now.addSecs(-7200).toLocalTime().toString(local)},
        {"will kept", R"({"state":"offline"})", {}, "offline", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FleetRoster roster("quillon");
        roster.Take("quillon/pump/status", Status("pump", "bang", 5));
        roster.Take("quillon/pump/status", c.offline, c.heardAt);
        const QString row = roster.Text(now).split(u'\n')[1].simplified();
        EXPECT_TRUE(row.endsWith(c.state)) << row.toStdString();
        // The kept will has an empty since, which every text contains; that it has no time is
        // checked through offline_since below.
        EXPECT_EQ(row.contains(c.since), true) << row.toStdString();
        EXPECT_EQ(row.contains(u"09:30:00"), false) << "the line's last change stands for the time it went";
        const QJsonObject pump = roster.Json().value("instances").toArray().at(0).toObject();
        EXPECT_EQ(pump.contains("offline_since"), !c.since.isEmpty());
        roster.Take("quillon/pump/status", Status("pump", "bang", 6));
        EXPECT_TRUE(roster.Text(now).split(u'\n')[1].endsWith(u"online")) << "back online, since is gone";
    }
}

}  // namespace
}  // namespace quillon::test

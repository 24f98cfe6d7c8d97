/*
 * Keeps a table of named members, each with an online flag, the latest status it sent and the time
 * it left, and renders it as aligned text or as JSON. A broker message enters through Take, which
 * checks the topic and then erases the member or hands it to Leave or Put; both can also be called
 * directly. They create the member when the name is new and return whether the roster changed.
 * Text and Json walk the same map, whose key order sorts both outputs by name.
 */
#include "fleet/fleet_roster.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>

#include <vector>

namespace quillon {

namespace {

// "udp 7777, tcp 502", as the instance listens.
QString Transports(const QJsonObject& status)
{
    QStringList transports;
    const QJsonObject udp = status.value("udp").toObject();
    // A port that is missing or not a number reads as -1 and is left out, while 0 still counts as
    // one.
    if (udp.value("port").toInt(-1) >= 0)
        transports.append(QStringLiteral("udp %1").arg(udp.value("port").toInt()));
    const QJsonObject tcp = status.value("tcp").toObject();
    if (tcp.value("port").toInt(-1) >= 0)
        transports.append(QStringLiteral("tcp %1").arg(tcp.value("port").toInt()));
    // Only the key's presence counts here; its value is not looked at.
    if (status.contains("connect"))
        transports.append(QStringLiteral("connect"));
    return transports.join(QStringLiteral(", "));
}

QString Line(const QJsonObject& status)
{
    const QJsonObject line = status.value("line").toObject();
    const QString port = line.value("port").toString();
    return port.isEmpty() ? line.value("state").toString()
                          : QStringLiteral("%1 %2").arg(line.value("state").toString(), port);
}

// The line's last change, to the second: the moment an operator asks about.
QString Since(const QJsonObject& status)
{
    const QDateTime since =
        QDateTime::fromString(status.value("line").toObject().value("since").toString(), Qt::ISODateWithMs);
    // A missing or unreadable time parses to an invalid QDateTime, which gives an empty cell.
    return since.isValid() ? since.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QString();
}

// "45 s", "12 min", "3 h", "6 d": as long as an operator needs to know.
QString Age(qint64 seconds)
{
    // A start later than now, as two clocks that disagree can give, counts as 0 s. The divisions
    // below drop the remainder: 7199 seconds is "1 h".
    seconds = std::max<qint64>(seconds, 0);
    if (seconds < 60)
        return QStringLiteral("%1 s").arg(seconds);
    if (seconds < 3600)
        return QStringLiteral("%1 min").arg(seconds / 60);
    if (seconds < 86400)
        return QStringLiteral("%1 h").arg(seconds / 3600);
    return QStringLiteral("%1 d").arg(seconds / 86400);
}

QString Count(const QJsonObject& status, const char* key)
{
    // An absent counter leaves its cell empty, so that it can be told from one that stands at 0.
    const QJsonValue value = status.value("counts").toObject().value(QLatin1StringView(key));
    return value.isUndefined() ? QString() : QString::number(value.toInteger());
}

}  // namespace

bool FleetRoster::Take(const QByteArray& topic, const QByteArray& payload, const QDateTime& heardAt)
{
    const QByteArray start = prefix_ + '/';
    if (!topic.startsWith(start) || !topic.endsWith("/status"))
        return false;
    const QString name = QString::fromUtf8(topic.sliced(start.size(), topic.size() - start.size() - 7));
    // A further slash means a deeper topic, such as PREFIX/a/b/status, which belongs to no member.
    if (name.isEmpty() || name.contains(u'/'))
        return false;
    // An empty retained message is how a status is cleared from a broker.
    if (payload.isEmpty())
        return members_.erase(name) > 0;
    const QJsonObject status = QJsonDocument::fromJson(payload).object();
    // A payload that is not JSON, or not an object, parses to an empty object too: it leaves the
    // roster as it was.
    if (status.isEmpty())
        return false;
    if (status.value("state").toString() == u"offline") {
        // The time in the message wins over heardAt. When neither is valid the member still goes
        // offline, and Text shows a bare "offline".
        const QDateTime said = QDateTime::fromString(status.value("since").toString(), Qt::ISODateWithMs);
        return Leave(name, said.isValid() ? said : heardAt);
    }
    return Put(name, status);
}

bool FleetRoster::Put(const QString& name, const QJsonObject& status)
{
    Member& member = members_[name];
    // Worked out before the fields are overwritten. A new name starts with online false, so its
    // first Put counts as a change, while the same status repeated to an online member does not.
    const bool changed = !member.online || member.status != status;
    member.online = true;
    member.offlineSince = {};
    member.status = status;
    return changed;
}

bool FleetRoster::Leave(const QString& name, const QDateTime& since)
{
    Member& member = members_[name];
    // The empty status is what makes a name first heard of as offline count as a change. A member
    // already offline that has a status reports none, though its time is still updated; the status
    // itself is kept for Text and Json to show.
    const bool changed = member.online || member.status.isEmpty();
    member.online = false;
    member.offlineSince = since;
    return changed;
}

bool FleetRoster::Online(const QString& name) const
{
    // An unknown name answers false, the same as a listed member that is offline; Has tells the
    // two apart.
    const auto found = members_.find(name);
    return found != members_.end() && found->second.online;
}

QString FleetRoster::Text(const QDateTime& now) const
{
    // The rows below must hold as many cells as this header, in this order: widths is sized from
    // it, and a longer row would index past its end.
    const QStringList header {QStringLiteral("NAME"),     QStringLiteral("HOST"),  QStringLiteral("LISTENS"),
                              QStringLiteral("PROTOCOL"), QStringLiteral("LINE"),  QStringLiteral("ANSWERS"),
                              QStringLiteral("FAILURES"), QStringLiteral("SINCE"), QStringLiteral("STATE")};
    std::vector<QStringList> rows {header};
    for (const auto& [name, member] : members_) {
        const QJsonObject& s = member.status;
        const bool since = !member.online && member.offlineSince.isValid();
        rows.push_back({name, s.value("host").toString(), Transports(s), s.value("protocol").toString(), Line(s),
                        Count(s, "answers_sent"), Count(s, "failures"),
                        since ? member.offlineSince.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                            : member.online ? Since(s)
                                            : QString(),
                        member.online ? QStringLiteral("online")
                            : since   ? QStringLiteral("offline for %1").arg(Age(member.offlineSince.secsTo(now)))
                                      : QStringLiteral("offline")});
    }
    std::vector<qsizetype> widths(std::size_t(header.size()), 0);
    // The header is one of the rows, so a column is at least as wide as its title.
    for (const QStringList& row : rows) {
        for (qsizetype i = 0; i < row.size(); ++i)
            widths[std::size_t(i)] = std::max(widths[std::size_t(i)], row[i].size());
    }
    QString text;
    for (const QStringList& row : rows) {
        QString line;
        // Cells before the last are padded to the column's width plus two: where "HOST" is the
        // widest, "a" takes six characters.
        for (qsizetype i = 0; i < row.size(); ++i)
            line += i + 1 < row.size() ? row[i].leftJustified(widths[std::size_t(i)] + 2) : row[i];
        text += line.trimmed() + u'\n';
    }
    return text;
}

QJsonObject FleetRoster::Json() const
{
    QJsonArray instances;
    for (const auto& [name, member] : members_) {
        QJsonObject instance {{"name", name}, {"online", member.online}};
        // Written in UTC, unlike the local time Text shows. The key is left out when the time is
        // not known, as is the status below when none was seen.
        if (!member.online && member.offlineSince.isValid())
            instance.insert("offline_since", member.offlineSince.toUTC().toString(Qt::ISODateWithMs));
        if (!member.status.isEmpty())
            instance.insert("status", member.status);
        instances.append(instance);
    }
    return {{"prefix", QString::fromUtf8(prefix_)}, {"instances", instances}};
}

}  // namespace quillon

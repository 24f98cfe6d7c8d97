#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <map>

namespace quillon {

// Every instance that keeps a status under a prefix on the broker, as the
// retained statuses tell: the latest of each, offline when its will (or
// its leaving) said so. Or, taken one by one, every instance announced on
// the local network.
class FleetRoster {
public:
    explicit FleetRoster(QByteArray prefix = {}) : prefix_(std::move(prefix)) {}

    // Takes a message from PREFIX/NAME/status; true when the roster changed.
    // `heardAt` is when a message that was not kept by the broker came: an
    // instance's will, published as it vanished, says when only so.
    bool Take(const QByteArray& topic, const QByteArray& payload, const QDateTime& heardAt = {});
    // `name` is online with `status`; true when the roster changed.
    bool Put(const QString& name, const QJsonObject& status);
    // `name` went offline at `since`; true when the roster changed.
    bool Leave(const QString& name, const QDateTime& since);
    bool Empty() const { return members_.empty(); }
    // Whether `name` is listed, and online.
    bool Has(const QString& name) const { return members_.contains(name); }
    bool Online(const QString& name) const;

    // One line per instance under a header, in columns, by name; an
    // offline one says since when, and how long that is before `now`.
    QString Text(const QDateTime& now) const;
    // {"instances": [{"name", "online", "offline_since", "status"}...]},
    // by name.
    QJsonObject Json() const;

private:
    struct Member {
        bool online = false;
        // When it went offline, where its leaving or this view said so.
        QDateTime offlineSince;
        // The latest status it published while online; an offline member
        // keeps the one it had, if this view saw it.
        QJsonObject status;
    };
    QByteArray prefix_;
    std::map<QString, Member> members_;
};

}  // namespace quillon

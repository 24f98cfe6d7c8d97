#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <map>

namespace quillon {

// Every instance that keeps a status under a prefix on the broker, as the
// retained statuses tell: the latest of each, offline when its will (or
// its leaving) said so.
class FleetRoster {
public:
    explicit FleetRoster(QByteArray prefix) : prefix_(std::move(prefix)) {}

    // Takes a message from PREFIX/NAME/status; true when the roster changed.
    bool Take(const QByteArray& topic, const QByteArray& payload);
    bool Empty() const { return members_.empty(); }

    // One line per instance under a header, in columns, by name.
    QString Text() const;
    // {"instances": [{"name", "online", "status"}...]}, by name.
    QJsonObject Json() const;

private:
    struct Member {
        bool online = false;
        // The latest status it published while online; an offline member
        // keeps the one it had, if this view saw it.
        QJsonObject status;
    };
    QByteArray prefix_;
    std::map<QString, Member> members_;
};

}  // namespace quillon

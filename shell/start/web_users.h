#pragma once

#include <QString>

#include <map>
#include <optional>

namespace quillon {

// What a user of the console may do: viewers see everything, operators
// also send commands.
enum class WebRole { Viewer, Operator };

QString RoleName(WebRole role);
std::optional<WebRole> RoleNamed(QStringView name);

// The console's users (--web-users): one line each, "NAME ROLE HASH", the
// hash as the system's crypt makes it (yescrypt); blank lines and lines
// starting with # are passed over.
class WebUsers {
public:
    struct Read;
    // The users of `text`, or what is wrong with it, naming the line.
    static Read Parse(const QString& text);
    // The file's users, or what is wrong with it in one line.
    static Read FromFile(const QString& path);

    // The role of `name` if `password` is its own; nothing otherwise. Takes
    // as long for a name that is not there as for one that is.
    std::optional<WebRole> Check(const QString& name, const QString& password) const;
    // The role a name has, whatever its password: for names a client
    // certificate gives.
    std::optional<WebRole> RoleOf(const QString& name) const;
    bool isEmpty() const { return users_.empty(); }

private:
    struct User {
        WebRole role;
        QByteArray hash;
    };
    std::map<QString, User> users_;
};

struct WebUsers::Read {
    WebUsers users {};
    QString error {};
};

// A hash of `password` for the users file, yescrypt with a fresh salt from
// the system's randomness; empty if the system's crypt cannot make one.
QByteArray HashPassword(const QByteArray& password);
// A line for the users file.
QString WebUserLine(const QString& name, WebRole role, const QByteArray& hash);
// What is wrong with a name for the users file, or empty.
QString WebUserNameProblem(const QString& name);

}  // namespace quillon

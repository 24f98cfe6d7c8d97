/*
 * Reads the console's users into a map from name to role and password hash, and checks sign-ins
 * against it. Reading a file hands its text to the parser, which takes all lines or none: the
 * first bad one drops the users gathered so far. The functions at the end make the hash and the
 * line that the parser reads back.
 */
#include "shell/start/web_users.h"

#include <QFile>
#include <QRegularExpression>

#include <crypt.h>

#include <memory>

namespace quillon {

namespace {

// A hash that no password gives, checked against for names not there, so
// that they cost as long as a wrong password does.
constexpr const char* kNobodysHash = "$y$j9T$F5Jx5fExrKuPp53xLKQ..1$lL9BbgtROxxwNfJF3nLZckgDNw1/JKC3byVfzsYHmr1";

// Gathers the differences of all bytes instead of stopping at the first, so the time taken does
// not tell how much of a hash matched. Only unequal lengths return early.
bool SameBytes(QByteArrayView a, QByteArrayView b)
{
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

// The stored hash is also the setting: crypt_r takes the method, cost and salt from its front, so
// the right password gives the same string again.
bool Matches(const QByteArray& password, const QByteArray& hash)
{
    // make_unique zeroes the struct, which crypt_r needs before its first use. It is too large to
    // put on the stack lightly.
    auto data = std::make_unique<crypt_data>();
    const char* made = crypt_r(password.constData(), hash.constData(), data.get());
    // A failed crypt returns a string starting with '*', never a hash.
    return made != nullptr && made[0] != '*' && SameBytes(made, hash);
}

}  // namespace

QString RoleName(WebRole role)
{
    return role == WebRole::Operator ? QStringLiteral("operator") : QStringLiteral("viewer");
}

// Matches exactly, case included: "Viewer" gives nothing, and Parse then refuses the line.
std::optional<WebRole> RoleNamed(QStringView name)
{
    if (name == u"viewer")
        return WebRole::Viewer;
    if (name == u"operator")
        return WebRole::Operator;
    return std::nullopt;
}

// The set has no space, which would split the name into two fields in Parse, and no '#', which
// would make its line a comment.
QString WebUserNameProblem(const QString& name)
{
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9._@-]{1,64}$"));
    if (!allowed.match(name).hasMatch())
        return QStringLiteral("a name is 1 to 64 letters, digits, '.', '_', '@' or '-'");
    return {};
}

WebUsers::Read WebUsers::Parse(const QString& text)
{
    Read read;
    const QStringList lines = text.split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Trimming also drops the carriage return that Windows line ends leave after the split.
        const QString line = lines[i].trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        const QStringList fields = line.split(QRegularExpression(QStringLiteral("\\s+")));
        const auto wrong = [&](const QString& what) {
            read.error = QStringLiteral("line %1: %2").arg(i + 1).arg(what);
            read.users = {};
            return read;
        };
        if (fields.size() != 3)
            return wrong(QStringLiteral("not NAME ROLE HASH (Quillon --hash-password makes such a line)"));
        if (const QString problem = WebUserNameProblem(fields[0]); !problem.isEmpty())
            return wrong(QStringLiteral("\"%1\" is not a name: %2").arg(fields[0], problem));
        const std::optional<WebRole> role = RoleNamed(fields[1]);
        if (!role)
            return wrong(QStringLiteral("the role \"%1\" is neither viewer nor operator").arg(fields[1]));
        if (!fields[2].startsWith(u'$'))
            return wrong(QStringLiteral("the hash is not one the system's crypt makes (it starts with $)"));
        // A repeated name is an error rather than a silent override. Names differ by case, so
        // "anna" and "Anna" are two users.
        if (read.users.users_.contains(fields[0]))
            return wrong(QStringLiteral("\"%1\" is there already").arg(fields[0]));
        read.users.users_[fields[0]] = {*role, fields[2].toLatin1()};
    }
    return read;
}

WebUsers::Read WebUsers::FromFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {.error = QStringLiteral("%1: %2").arg(path, file.errorString())};
    Read read = Parse(QString::fromUtf8(file.read(1024 * 1024)));
    if (!read.error.isEmpty())
        read.error = path + QStringLiteral(", ") + read.error;
    return read;
}

std::optional<WebRole> WebUsers::Check(const QString& name, const QString& password) const
{
    const auto user = users_.find(name);
    const QByteArray hash = user == users_.end() ? QByteArray(kNobodysHash) : user->second.hash;
    const bool matches = Matches(password.toUtf8(), hash);
    // An unknown name and a wrong password give the same answer. The name is tested here again
    // because there is no entry to take a role from.
    if (user == users_.end() || !matches)
        return std::nullopt;
    return user->second.role;
}

std::optional<WebRole> WebUsers::RoleOf(const QString& name) const
{
    const auto user = users_.find(name);
    if (user == users_.end())
        return std::nullopt;
    return user->second.role;
}

QByteArray HashPassword(const QByteArray& password)
{
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    // Null randomness: the system's own, at the method's default cost.
    if (crypt_gensalt_rn("$y$", 0, nullptr, 0, salt, sizeof salt) == nullptr)
        return {};
    auto data = std::make_unique<crypt_data>();
    const char* made = crypt_r(password.constData(), salt, data.get());
    if (made == nullptr || made[0] == '*')
        return {};
    // The result points into data, so it is copied into the returned QByteArray before data is
    // freed.
    return made;
}

QString WebUserLine(const QString& name, WebRole role, const QByteArray& hash)
{
    return QStringLiteral("%1 %2 %3").arg(name, RoleName(role), QString::fromLatin1(hash));
}

}  // namespace quillon

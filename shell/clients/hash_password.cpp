/*
 * Asks for a name, a role and a password on standard input and prints one users-file line with the
 * password's hash. Prompts and refusals go to standard error, so standard output holds that line
 * or nothing and can be redirected.
 */
#include "shell/clients/hash_password.h"

#include "shell/start/web_users.h"

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <string>

#include <termios.h>
#include <unistd.h>

namespace quillon {

namespace {

// One line of standard input, asked for on standard error; shown as typed
// or not.
std::optional<QByteArray> Ask(const char* prompt, bool shown)
{
    const bool terminal = isatty(STDIN_FILENO) == 1;
    if (terminal)
        std::fprintf(stderr, "%s", prompt);
    termios before {};
    // True only when the settings were read, so that the restore below never writes back an empty
    // termios.
    const bool hidden = terminal && !shown && tcgetattr(STDIN_FILENO, &before) == 0;
    if (hidden) {
        termios quiet = before;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    // An int, so that EOF stays distinct from a byte of 0xFF.
    int c = 0;
    while ((c = std::fgetc(stdin)) != EOF && c != '\n')
        line.push_back(char(c));
    if (hidden) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &before);
        std::fputc('\n', stderr);
    }
    // A last line without a newline still counts: "abc" then end of input gives "abc", while a
    // bare newline gives an empty answer, not none.
    if (c == EOF && line.empty())
        return std::nullopt;
    return QByteArray::fromStdString(line);
}

int Refused(const QString& why)
{
    std::fprintf(stderr, "Quillon: %s\n", qUtf8Printable(why));
    return 2;
}

}  // namespace

// Name and role are checked before a password is asked for, so a bad one ends the run early.
int RunHashPassword()
{
    const std::optional<QByteArray> name = Ask("Name: ", true);
    if (!name)
        return Refused(QStringLiteral("--hash-password: no name was given"));
    if (const QString problem = WebUserNameProblem(QString::fromUtf8(*name)); !problem.isEmpty())
        return Refused(QStringLiteral("--hash-password: \"%1\" is not a name for the users file: %2")
                           .arg(QString::fromUtf8(*name), problem));
    const std::optional<QByteArray> roleText = Ask("Role (viewer or operator): ", true);
    // Only the role is trimmed here; spaces around a name or password are kept.
    const std::optional<WebRole> role = roleText ? RoleNamed(QString::fromUtf8(roleText->trimmed())) : std::nullopt;
    if (!role)
        return Refused(QStringLiteral("--hash-password: the role is viewer or operator"));
    const std::optional<QByteArray> password = Ask("Password: ", false);
    if (!password || password->isEmpty())
        return Refused(QStringLiteral("--hash-password: no password was given"));
    const std::optional<QByteArray> again = Ask("Password again: ", false);
    if (!again || *again != *password)
        return Refused(QStringLiteral("--hash-password: the two passwords differ; nothing was printed"));
    const QByteArray hash = HashPassword(*password);
    if (hash.isEmpty())
        return Refused(QStringLiteral("--hash-password: the system's crypt could not make a yescrypt hash"));
    std::printf("%s\n", qUtf8Printable(WebUserLine(QString::fromUtf8(*name), *role, hash)));
    return 0;
}

}  // namespace quillon

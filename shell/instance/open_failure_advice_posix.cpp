/*
 * Turns a failed open of a serial port into advice for the user. A lock file naming another
 * running process is looked for first; without one the system's error number picks the text, and a
 * denied permission is traced to the group that owns the device. Each lookup that fails falls back
 * to a less specific text.
 */
#include "shell/instance/open_failure_advice.h"

#include "platform/serial_port_names.h"

#include <QFile>

#include <cerrno>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillon {

namespace {

// The program named in the lock file QSerialPort and most serial programs
// leave in `lockFolder` (LCK.. and the device's path below /dev, slashes
// made underscores), with its process number.
QString LockHolder(const QString& device, const QString& lockFolder)
{
    // /dev/ttyUSB0 is looked up as LCK..ttyUSB0, and /dev/serial/a as LCK..serial_a.
    QString name = device.startsWith(QStringLiteral("/dev/")) ? device.mid(5) : device;
    name.replace(u'/', u'_');
    QFile lock(lockFolder + QStringLiteral("/LCK..") + name);
    if (!lock.open(QIODevice::ReadOnly))
        return {};
    const QByteArray pid = lock.readAll().trimmed();
    // A lock with this process's own number does not count as another program.
    if (pid.isEmpty() || pid.toLongLong() == ::getpid())
        return {};
    // A lock left by a process that has ended has no such entry, so nobody is named and the error
    // number decides.
    QFile command(QStringLiteral("/proc/%1/comm").arg(QString::fromLatin1(pid)));
    if (!command.open(QIODevice::ReadOnly))
        return {};
    return QStringLiteral("%1 (process %2)")
        .arg(QString::fromLocal8Bit(command.readAll().trimmed()), QString::fromLatin1(pid));
}

// Checks the groups this process runs with, not the group database: a user just added to the group
// is not in it until the next login.
bool InGroup(gid_t group)
{
    // Checked by itself because POSIX leaves open whether getgroups lists the effective group.
    if (::getegid() == group)
        return true;
    // With size 0 getgroups only returns how many there are; the second call fills the vector. If
    // the two counts differ, the list is not used.
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(std::size_t(count > 0 ? count : 0));
    if (count > 0 && ::getgroups(count, groups.data()) == count) {
        for (const gid_t member : groups) {
            if (member == group)
                return true;
        }
    }
    return false;
}

QString PermissionAdvice(const QString& device)
{
    struct stat status {};
    const passwd* user = ::getpwuid(::geteuid());
    // Without the device's status or the user's name the longer text cannot be filled in.
    if (::stat(QFile::encodeName(device).constData(), &status) != 0 || user == nullptr)
        return QStringLiteral("Permission to use %1 was denied.").arg(device);
    const group* owner = ::getgrgid(status.st_gid);
    // To a user already in the group, advice to join it would be no help, so only the denial is
    // told.
    if (owner == nullptr || InGroup(status.st_gid))
        return QStringLiteral("Permission to use %1 was denied.").arg(device);
    const QString groupName = QString::fromLocal8Bit(owner->gr_name);
    const QString userName = QString::fromLocal8Bit(user->pw_name);
    return QStringLiteral("Permission denied: %1 belongs to the group %2, and the user %3 is not in it. "
                          "Add the user to that group (sudo adduser %3 %2), log in again and start Quillon again.")
        .arg(device, groupName, userName);
}

}  // namespace

QString OpenFailureAdvice(const QString& port, int systemError, const QString& lockFolder)
{
    const QString device = DevicePath(port);
    // Goes before the error number, since a named holder is the more useful answer whatever the
    // error was.
    if (const QString holder = LockHolder(device, lockFolder); !holder.isEmpty()) {
        return QStringLiteral("%1 is in use by another program: %2. Close that program; Quillon opens the port "
                              "by itself as soon as it is free.")
            .arg(device, holder);
    }
    switch (systemError) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return QStringLiteral("There is no device %1. Plug it in or pick another port; Quillon opens it by itself "
                              "as soon as it appears.")
            .arg(device);
    case EACCES:
    case EPERM: return PermissionAdvice(device);
    // The port is busy but no lock file told by whom, so the text names no program.
    case EBUSY:
        return QStringLiteral("%1 is in use by another program. Close that program; Quillon opens the port by "
                              "itself as soon as it is free.")
            .arg(device);
    default:
        return QStringLiteral("%1: %2. Quillon tries again every second.").arg(device, qt_error_string(systemError));
    }
}

}  // namespace quillon

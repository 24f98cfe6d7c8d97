/*
 * Decides from the file itself whether a path may be used, and returns the refusal as a sentence,
 * or an empty string for yes. PathProblem looks at the path without following a link and branches
 * on the use; the helpers for folders, owned files, rotated copies and locks return the first
 * problem they meet. The record is opened separately from these checks, so KindOfOpened looks
 * again at the descriptor, and HoldRecord takes the lock that HeldElsewhere probes for.
 */
#include "platform/path_check.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillon {

namespace {

QString SystemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QByteArray Native(const QString& path)
{
    return QFile::encodeName(path);
}

// A new file is made in the folder the path names.
QString FolderProblem(const QString& path)
{
    const QString folder = QFileInfo(path).absolutePath();
    struct stat found {};
    // stat follows links, so a folder reached through one serves as well.
    if (::stat(Native(folder).constData(), &found) != 0)
        return QStringLiteral("%1: its folder %2 does not exist; make the folder or give another path")
            .arg(path, folder);
    if (!S_ISDIR(found.st_mode))
        return QStringLiteral("%1: %2 is not a folder").arg(path, folder);
    // Making a file needs both write and search permission on the folder; one alone is not enough.
    if (::access(Native(folder).constData(), W_OK | X_OK) != 0)
        return QStringLiteral("%1: Quillon may not create files in %2 (%3); give another path")
            .arg(path, folder, SystemText(errno));
    return {};
}

QString OwnFileProblem(const QString& path, const struct stat& found, bool renamed)
{
    if (found.st_uid != ::geteuid()) {
        return QStringLiteral("%1 belongs to another user (uid %2), and Quillon, running as uid %3, changes only files "
                              "of its own; give another path")
            .arg(path)
            .arg(found.st_uid)
            .arg(::geteuid());
    }
    // A file of mode 0444 gives 0 here. The bits are asked before access, which would answer yes
    // to root all the same.
    if ((found.st_mode & 0222) == 0)
        return QStringLiteral("%1 is read-only; make it writable or give another path").arg(path);
    if (::access(Native(path).constData(), W_OK) != 0)
        return QStringLiteral("%1 cannot be written (%2); give another path").arg(path, SystemText(errno));
    // Renaming changes the folder and not the file, so a writable file in a closed folder still
    // cannot be moved.
    if (renamed) {
        const QString folder = QFileInfo(path).absolutePath();
        if (::access(Native(folder).constData(), W_OK | X_OK) != 0) {
            return QStringLiteral("%1 cannot be rotated: Quillon may not rename files in %2 (%3); give another path")
                .arg(path, folder, SystemText(errno));
        }
    }
    return {};
}

QString RotatedProblem(const QString& path, int rotatedFiles)
{
    for (int i = 1; i < rotatedFiles; ++i) {
        const QString old = path + u'.' + QString::number(i);
        struct stat found {};
        // lstat judges a link in a copy's place as a link, which is refused below whatever it
        // points to.
        if (::lstat(Native(old).constData(), &found) != 0)
            continue;
        if (!S_ISREG(found.st_mode) || found.st_uid != ::geteuid()) {
            // A regular file gets here only for its owner, so the text names that; its kind alone
            // would not tell what is wrong.
            const QString what =
                S_ISREG(found.st_mode) ? QStringLiteral("a file of another user") : FileKindText(found.st_mode);
            return QStringLiteral("%1 is %2, and rotating %3 would move or remove it; remove it or give another path")
                .arg(old, what, path);
        }
    }
    return {};
}

// Whether another program holds the regular file at `path` as its record.
bool HeldElsewhere(const QString& path)
{
    // O_NONBLOCK keeps the open from waiting should a pipe have taken the file's place since it
    // was looked at, and O_NOFOLLOW refuses a link put there.
    const int descriptor = ::open(Native(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    // A shared lock is refused while someone holds HoldRecord's exclusive one, yet two programs
    // probing at once do not take each other for holders. The lock belongs to the open file, not
    // the process: a record this program already holds shows as held too, so the path must be
    // checked before it is held.
    const bool held = ::flock(descriptor, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(descriptor);
    return held;
}

QString RecordProblem(const QString& path, const struct stat& found, int rotatedFiles)
{
    if (S_ISLNK(found.st_mode)) {
        struct stat target {};
        const QString to = QFileInfo(path).symLinkTarget();
        // stat has followed the whole chain of links, so the second call gets a pipe or a device
        // and goes no deeper.
        if (::stat(Native(path).constData(), &target) == 0 && (S_ISFIFO(target.st_mode) || S_ISCHR(target.st_mode)))
            return RecordProblem(path, target, rotatedFiles);
        return QStringLiteral("%1 is a symbolic link to %2; give the file's own path, so that rotating never moves "
                              "the link")
            .arg(path, to);
    }
    // A stream is never rotated, so its owner, folder and old copies do not matter: /dev/null
    // belongs to root and still passes.
    if (S_ISFIFO(found.st_mode) || S_ISCHR(found.st_mode)) {
        if (::access(Native(path).constData(), W_OK) != 0)
            return QStringLiteral("%1 cannot be written (%2); give another path").arg(path, SystemText(errno));
        return {};
    }
    if (!S_ISREG(found.st_mode)) {
        return QStringLiteral("%1 is %2; give the path of a file, a named pipe or a character device such as /dev/null")
            .arg(path, FileKindText(found.st_mode));
    }
    // With rotatedFiles at 0 nothing is renamed, and the folder's permissions are not asked about.
    if (const QString problem = OwnFileProblem(path, found, rotatedFiles > 0); !problem.isEmpty())
        return problem;
    if (HeldElsewhere(path))
        return QStringLiteral("%1 is being written by another Quillon, whose record it would rotate away; give "
                              "this one a file of its own")
            .arg(path);
    return RotatedProblem(path, rotatedFiles);
}

}  // namespace

QString PathProblem(const QString& path, PathUse use, int rotatedFiles)
{
    struct stat found {};
    if (::lstat(Native(path).constData(), &found) != 0) {
        // Only ENOENT means the name is free. Another error, such as EACCES on a folder along the
        // way, tells nothing about the file and is reported.
        if (errno != ENOENT)
            return QStringLiteral("%1 cannot be looked at (%2); give another path").arg(path, SystemText(errno));
        if (use == PathUse::Read)
            return {};
        if (const QString problem = FolderProblem(path); !problem.isEmpty())
            return problem;
        // Old copies may be there though the record itself is gone, and rotating would still move
        // them.
        return use == PathUse::Record ? RotatedProblem(path, rotatedFiles) : QString();
    }
    switch (use) {
    case PathUse::Record: return RecordProblem(path, found, rotatedFiles);
    case PathUse::Replaced:
        if (!S_ISREG(found.st_mode))
            return QStringLiteral("%1 is %2, not a regular file; give a file's own path")
                .arg(path, FileKindText(found.st_mode));
        // True though nothing is rotated: replacing a file whole needs the same rights on its
        // folder as renaming does.
        return OwnFileProblem(path, found, true);
    case PathUse::Read:
        // On success the target's data overwrite the link's, so the tests below judge what the
        // link points to.
        if (S_ISLNK(found.st_mode) && ::stat(Native(path).constData(), &found) != 0)
            return QStringLiteral("%1 is a symbolic link to nothing (%2)").arg(path, SystemText(errno));
        if (!S_ISREG(found.st_mode))
            return QStringLiteral("%1 is %2, not a settings file").arg(path, FileKindText(found.st_mode));
        if (::access(Native(path).constData(), R_OK) != 0)
            return QStringLiteral("%1 cannot be read (%2)").arg(path, SystemText(errno));
        return {};
    case PathUse::Socket:
        if (!S_ISSOCK(found.st_mode)) {
            return QStringLiteral("%1 is %2, not a socket; Quillon replaces only a socket left behind. Give another "
                                  "path")
                .arg(path, FileKindText(found.st_mode));
        }
        return {};
    }
    return {};
}

bool HoldRecord(int descriptor)
{
    // Does not wait: a lock held elsewhere gives false at once. Closing the last descriptor of
    // this open file, or the program's end, releases it.
    return ::flock(descriptor, LOCK_EX | LOCK_NB) == 0;
}

QString FileKindText(unsigned mode)
{
    if (S_ISREG(mode))
        return QStringLiteral("a regular file");
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISFIFO(mode))
        return QStringLiteral("a named pipe");
    if (S_ISCHR(mode))
        return QStringLiteral("a character device");
    if (S_ISBLK(mode))
        return QStringLiteral("a block device (a disk)");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    if (S_ISLNK(mode))
        return QStringLiteral("a symbolic link");
    return QStringLiteral("something that is not a file");
}

bool MayRotate(const QString& path)
{
    struct stat found {};
    // An absent file leaves rotation nothing to harm; any other failure leaves the file unknown
    // and counts as no.
    if (::lstat(Native(path).constData(), &found) != 0)
        return errno == ENOENT;
    return S_ISREG(found.st_mode) && found.st_uid == ::geteuid();
}

OpenedKind KindOfOpened(int descriptor, const QString& path)
{
    struct stat opened {};
    if (::fstat(descriptor, &opened) != 0)
        return OpenedKind::Unusable;
    // Settled before the path is compared, since a pipe or device may be reached through a link,
    // whose own inode differs.
    if (S_ISFIFO(opened.st_mode) || S_ISCHR(opened.st_mode))
        return OpenedKind::Stream;
    struct stat itself {};
    // The same device and inode show that the path itself is the file opened. Through a link lstat
    // gives the link's own inode, so a regular file opened that way comes out Unusable.
    const bool direct = ::lstat(Native(path).constData(), &itself) == 0 && itself.st_dev == opened.st_dev
        && itself.st_ino == opened.st_ino;
    return S_ISREG(opened.st_mode) && direct && opened.st_uid == ::geteuid() ? OpenedKind::OwnFile
                                                                             : OpenedKind::Unusable;
}

FileIdentity IdentityOf(const QString& path)
{
    struct stat found {};
    if (::lstat(Native(path).constData(), &found) != 0)
        return {};
    return {quint64(found.st_dev), quint64(found.st_ino)};
}

}  // namespace quillon

/*
 * Judges a path by what QFileInfo tells and gives the remaining questions fixed or derived
 * answers. No owner, lock or inode is looked at here, so an opened record is told from a stream
 * only by what its path shows.
 */
#include "platform/path_check.h"

#include <QDir>
#include <QFileInfo>

namespace quillon {

// Without the POSIX calls only what Qt tells of a path is checked: what it
// is, and whether it can be read or written.
QString PathProblem(const QString& path, PathUse use, int)
{
    const QFileInfo info(path);
    // exists() follows a link, so a link to nothing looks absent to it; isSymLink keeps such a
    // link from passing as a new file.
    if (!info.exists() && !info.isSymLink()) {
        if (use == PathUse::Read || info.absoluteDir().exists())
            return {};
        return QStringLiteral("%1: its folder %2 does not exist; make the folder or give another path")
            .arg(path, info.absolutePath());
    }
    if (info.isDir())
        return QStringLiteral("%1 is a folder; give a file's own path").arg(path);
    if (use == PathUse::Read)
        return info.isReadable() ? QString() : QStringLiteral("%1 cannot be read").arg(path);
    // Anything already at the path is refused for a socket, since its kind is not told here.
    if (use == PathUse::Socket)
        return QStringLiteral("%1 is not a socket; Quillon replaces only a socket left behind. Give another path")
            .arg(path);
    return info.isWritable() ? QString() : QStringLiteral("%1 cannot be written; give another path").arg(path);
}

bool HoldRecord(int)
{
    return true;
}

bool MayRotate(const QString& path)
{
    const QFileInfo info(path);
    return !info.exists() || (info.isFile() && !info.isSymLink());
}

OpenedKind KindOfOpened(int, const QString& path)
{
    return MayRotate(path) ? OpenedKind::OwnFile : OpenedKind::Stream;
}

// The result is {0, 0}, which stands for no identity and must not be taken as a match.
FileIdentity IdentityOf(const QString&)
{
    return {};
}

}  // namespace quillon

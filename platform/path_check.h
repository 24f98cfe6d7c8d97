#pragma once

#include <QString>

namespace quillon {

// How the program means to use a path the user gave it; each use has its
// own idea of what it may find there. Nothing that is not the program's own
// is ever renamed, truncated or removed.
enum class PathUse {
    // A record (--log, --capture): appended to and rotated by renaming when
    // it is a regular file of the program's own user, in a folder it may
    // write; written to and never renamed when it is a named pipe or a
    // character device such as /dev/null, even through a symbolic link.
    Record,
    // A file replaced whole (the settings the Setup dialog saves): only a
    // regular file of the program's own user, or a new one.
    Replaced,
    // A file only read (--config): a regular file, or nothing yet.
    Read,
    // A local socket the program listens on (--control): nothing yet, or a
    // socket, which the caller may replace when nothing answers on it.
    Socket,
};

// Empty when `path` may be used as `use` says; otherwise what is wrong with
// it, in words that name the path and say what to do. For a record,
// `rotatedFiles` of its old copies (PATH.1 …) must be the program's own or
// absent, since rotating moves them.
QString PathProblem(const QString& path, PathUse use, int rotatedFiles = 0);

// What a file of `mode` (stat's st_mode) is, in words: "a regular file",
// "a character device"…
QString FileKindText(unsigned mode);

// Whether `path` itself (not what a link points to) is a regular file owned
// by the user the program runs as, or is absent: what rotating may rename
// or remove.
bool MayRotate(const QString& path);

// Holds the record open at `descriptor` for this program alone, for as long
// as it stays open; false when another program holds it.
bool HoldRecord(int descriptor);

// What an open descriptor is, checked after opening a record so that what
// was looked at and what was opened cannot differ.
enum class OpenedKind { OwnFile, Stream, Unusable };
OpenedKind KindOfOpened(int descriptor, const QString& path);

// The device and inode at `path` itself, or {0, 0}: a socket's identity, so
// that only the very socket a program made is removed.
struct FileIdentity {
    quint64 device = 0;
    quint64 inode = 0;
    bool operator==(const FileIdentity&) const = default;
};
FileIdentity IdentityOf(const QString& path);

}  // namespace quillon

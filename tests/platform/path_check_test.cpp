// What the program may find at a path it is told to write, read or listen
// at, and what it makes of each: one row a case, one column a use.
#include "platform/path_check.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace quillon::test {
namespace {

// Used as both user id and group id: files are given to it to make them somebody else's, and the
// forked child takes it on to lose root.
constexpr uid_t kNobody = 65534;

QByteArray Native(const QString& path)
{
    return QFile::encodeName(path);
}

void MakeFile(const QString& path, mode_t mode = 0600)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("kept\n");
    file.close();
    // Set last, so a mode such as 0444 cannot stop the write above, and set by chmod because the
    // umask would trim a mode given at creation.
    ASSERT_EQ(::chmod(Native(path).constData(), mode), 0);
}

// Binding is what creates the entry in the file system. It stays at the path after the descriptor
// is closed, so the rows find a socket there with nobody listening.
void MakeSocket(const QString& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, Native(path).constData(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

// "" means the use is allowed; otherwise a part of the reason given.
struct PathRow {
    // Also becomes the file name, so it must be unique among the rows. The missing-folder row is
    // recognised by this exact text.
    const char* name;
    // Runs once, before all four uses are asked about. It may leave the path itself empty and put
    // something beside it, as the old-copy rows do.
    std::function<void(const QString& path)> make;
    const char* record;
    const char* replaced;
    const char* read;
    const char* socket;
};

class PathCheck : public ::testing::Test {
protected:
    QTemporaryDir folder;
};

TEST_F(PathCheck, EachThingAtAPathIsUsedOrRefusedAsItsUseAllows)
{
    // Builds a row's maker: it runs `makeTarget` on a name inside the folder, then links the row's
    // path to that name. A `makeTarget` that does nothing leaves the link dangling. Captures are
    // by value because the maker is called long after this returns.
    const auto link = [this](const char* target, std::function<void(const QString&)> makeTarget) {
        return [this, target, makeTarget](const QString& path) {
            const QString to = folder.filePath(QString::fromLatin1(target));
            makeTarget(to);
            ASSERT_TRUE(QFile::link(to, path));
        };
    };
    // The four texts follow the order record, replaced, read, socket. The old-copy rows put
    // something at the path plus ".2" or ".4", both under the count of 5 passed to the check, and
    // only recording is refused for it.
    const std::vector<PathRow> rows = {
        {"nothing yet", [](const QString&) {}, "", "", "", ""},
        {"in a missing folder", [](const QString&) {}, "does not exist", "does not exist", "", "does not exist"},
        {"a file of our own", [](const QString& p) { MakeFile(p); }, "", "", "", "is a regular file, not a socket"},
        {"a read-only file", [](const QString& p) { MakeFile(p, 0444); }, "is read-only", "is read-only", "",
         "not a socket"},
        {"another user's file",
         [](const QString& p) {
             // Mode 0666 lets everybody write, so the refusal can only come from the ownership.
             // Giving a file away needs root.
             MakeFile(p, 0666);
             ASSERT_EQ(::chown(Native(p).constData(), kNobody, kNobody), 0);
         },
         "belongs to another user", "belongs to another user", "", "not a socket"},
        {"a folder", [](const QString& p) { ASSERT_TRUE(QDir().mkdir(p)); }, "is a folder", "is a folder",
         "is a folder", "is a folder"},
        {"a named pipe", [](const QString& p) { ASSERT_EQ(::mkfifo(Native(p).constData(), 0600), 0); }, "",
         "is a named pipe", "is a named pipe", "is a named pipe"},
        {"a block device",
         [](const QString& p) {
             ASSERT_EQ(::mknod(Native(p).constData(), S_IFBLK | 0600, makedev(7, 0)), 0) << "mknod needs root";
         },
         "is a block device", "is a block device", "is a block device", "is a block device"},
        {"a socket", [](const QString& p) { MakeSocket(p); }, "is a socket", "is a socket", "is a socket", ""},
        {"a link to a file", link("target", [](const QString& p) { MakeFile(p); }), "is a symbolic link to",
         "is a symbolic link", "", "is a symbolic link"},
        {"a link to a pipe",
         link("pipe", [](const QString& p) { ASSERT_EQ(::mkfifo(Native(p).constData(), 0600), 0); }), "",
         "is a symbolic link", "is a named pipe", "is a symbolic link"},
        {"a link to nothing", link("gone", [](const QString&) {}), "is a symbolic link to", "is a symbolic link",
         "a symbolic link to nothing", "is a symbolic link"},
        {"an old copy that is a folder", [](const QString& p) { ASSERT_TRUE(QDir().mkdir(p + ".2")); },
         "would move or remove it", "", "", ""},
        {"an old copy that is a link",
         [](const QString& p) { ASSERT_TRUE(QFile::link(QStringLiteral("/etc/hostname"), p + ".4")); },
         "would move or remove it", "", "", ""},
    };
    for (const PathRow& row : rows) {
        SCOPED_TRACE(row.name);
        const QString name = QString::fromLatin1(row.name).replace(u' ', u'-');
        // This folder is never created, so the path lacks its parent and not just its last part.
        const QString base = std::strcmp(row.name, "in a missing folder") == 0
            ? folder.filePath(QStringLiteral("missing"))
            : folder.path();
        const QString path = base + u'/' + name;
        row.make(path);
        const std::pair<PathUse, const char*> uses[] = {{PathUse::Record, row.record},
                                                        {PathUse::Replaced, row.replaced},
                                                        {PathUse::Read, row.read},
                                                        {PathUse::Socket, row.socket}};
        for (const auto& [use, expected] : uses) {
            const QString problem = PathProblem(path, use, 5);
            // An allowed use needs its own branch, since every string contains the empty one. A
            // refusal must also name the parent folder: for /tmp/x/a-folder the section taken is
            // /tmp/x.
            if (*expected == '\0')
                EXPECT_TRUE(problem.isEmpty()) << "use " << int(use) << ": " << problem.toStdString();
            else
                EXPECT_TRUE(problem.contains(QString::fromLatin1(expected))
                            && problem.contains(path.section(u'/', 0, -2)))
                    << "use " << int(use) << ": \"" << problem.toStdString() << "\"";
        }
    }
}

// As an ordinary user, a file of root's and a folder of root's are as much
// another's as any; the check runs in a child that has given up root.
TEST_F(PathCheck, AnOrdinaryUserIsToldWhatIsNotItsOwn)
{
    ASSERT_EQ(::geteuid(), 0U) << "this test gives up root in a child, so it must start as root";
    // A temporary folder is private to its owner. Mode 0755 lets the child look inside yet still
    // not create files there, which the second answer depends on.
    ASSERT_EQ(::chmod(Native(folder.path()).constData(), 0755), 0);
    const QString rootsFile = folder.filePath(QStringLiteral("root.log"));
    MakeFile(rootsFile, 0644);
    const QString newFile = folder.filePath(QStringLiteral("new.log"));
    // Expectations that failed in the child would be lost with its memory, so it sends its answers
    // through this pipe and the parent judges them.
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        // The group goes first: once the user id is no longer root, the process may not change its
        // group. Exit code 3 makes the parent's status check fail.
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            ::_exit(3);
        // One answer a line. The last is expected empty, and splitting at two newlines still gives
        // three parts. The child then leaves by `_exit`, so it does not remove the folder the
        // parent still uses.
        const QByteArray answers =
            (PathProblem(rootsFile, PathUse::Record, 5) + u'\n' + PathProblem(newFile, PathUse::Record, 5) + u'\n'
             + PathProblem(rootsFile, PathUse::Read))
                .toUtf8();
        (void)!::write(report[1], answers.constData(), std::size_t(answers.size()));
        ::_exit(0);
    }
    ::close(report[1]);
    QByteArray answers;
    char buffer[1024];
    // Ends only when no writing end is open, hence the parent's close above. Reading before
    // waiting keeps a full pipe from blocking the child for good.
    for (ssize_t got; (got = ::read(report[0], buffer, sizeof buffer)) > 0;)
        answers.append(buffer, got);
    ::close(report[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const QStringList lines = QString::fromUtf8(answers).split(u'\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].contains(QStringLiteral("belongs to another user (uid 0)"))) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].contains(QStringLiteral("may not create files in"))) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].isEmpty()) << "a readable settings file of root's was refused: " << lines[2].toStdString();
}

TEST_F(PathCheck, OnlyAFileOfOurOwnMayBeRotatedAndAnOpenedOneIsJudgedByWhatWasOpened)
{
    const QString own = folder.filePath(QStringLiteral("own"));
    MakeFile(own);
    const QString linked = folder.filePath(QStringLiteral("linked"));
    ASSERT_TRUE(QFile::link(own, linked));
    EXPECT_TRUE(MayRotate(own));
    EXPECT_TRUE(MayRotate(folder.filePath(QStringLiteral("absent"))));
    EXPECT_FALSE(MayRotate(linked));
    EXPECT_FALSE(MayRotate(folder.path()));

    QFile direct(own);
    QFile through(linked);
    QFile null(QStringLiteral("/dev/null"));
    ASSERT_TRUE(direct.open(QIODevice::Append) && through.open(QIODevice::Append) && null.open(QIODevice::Append));
    // Both descriptors reach the same file, so the path passed along makes the difference: opened
    // by its own name it is ours, through the link it is unusable.
    EXPECT_EQ(KindOfOpened(direct.handle(), own), OpenedKind::OwnFile);
    EXPECT_EQ(KindOfOpened(through.handle(), linked), OpenedKind::Unusable);
    EXPECT_EQ(KindOfOpened(null.handle(), null.fileName()), OpenedKind::Stream);
}

}  // namespace
}  // namespace quillon::test

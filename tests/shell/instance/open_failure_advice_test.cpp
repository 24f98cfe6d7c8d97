/*
 * Checks the text shown when a port cannot be opened, which depends on the error number and on
 * what is found on disk. Each test builds its case in a temporary folder and passes that folder as
 * the third argument, where the lock file is looked for. The tests compare wording, so a changed
 * message needs a change here too.
 */
#include "shell/instance/open_failure_advice.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>

#include <grp.h>
#include <unistd.h>

namespace quillon::test {
namespace {

TEST(OpenFailureAdvice, SaysWhatIsWrongAndWhatToDo)
{
    QTemporaryDir folder;
    EXPECT_EQ(OpenFailureAdvice(folder.filePath(QStringLiteral("ttyGone")), ENOENT, folder.path()),
              QStringLiteral("There is no device %1. Plug it in or pick another port; Quillon opens it by itself as "
                             "soon as it appears.")
                  .arg(folder.filePath(QStringLiteral("ttyGone"))));

    // A program that holds the port leaves its process number in a lock file.
    const QString device = folder.filePath(QStringLiteral("ttyHeld"));
    // The lock's name is made from the whole path with slashes turned into underscores:
    // /tmp/x/ttyHeld gives LCK.._tmp_x_ttyHeld.
    QFile lock(folder.filePath(QStringLiteral("LCK..") + QString(device).replace(u'/', u'_')));
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    // The parent is a running process other than the test itself, so the lock counts as held by
    // another program.
    lock.write(QByteArray::number(qint64(::getppid())).rightJustified(10) + '\n');
    lock.close();
    const QString held = OpenFailureAdvice(device, EACCES, folder.path());
    EXPECT_TRUE(held.startsWith(QStringLiteral("%1 is in use by another program: ").arg(device))) << held.toStdString();
    EXPECT_TRUE(held.contains(QStringLiteral("(process %1)").arg(::getppid()))) << held.toStdString();
}

TEST(OpenFailureAdvice, NamesTheGroupTheUserLacks)
{
    const group* dialout = ::getgrnam("dialout");
    ASSERT_NE(dialout, nullptr) << "this test needs the group dialout, which Debian has";
    QTemporaryDir folder;
    const QString device = folder.filePath(QStringLiteral("ttyLocked"));
    QFile file(device);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // Giving a file to a group the user is not in needs privileges.
    ASSERT_EQ(::chown(QFile::encodeName(device).constData(), ::geteuid(), dialout->gr_gid), 0);
    const QString advice = OpenFailureAdvice(device, EACCES, folder.path());
    EXPECT_TRUE(advice.startsWith(
        QStringLiteral("Permission denied: %1 belongs to the group dialout, and the user ").arg(device)))
        << advice.toStdString();
    EXPECT_TRUE(advice.contains(QStringLiteral("sudo adduser"))) << advice.toStdString();
}

}  // namespace
}  // namespace quillon::test

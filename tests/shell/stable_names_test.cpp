#include "platform/serial_port_names.h"
#include "shell/open_failure_advice.h"
#include "tests/support/pty_pair.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>

#include <grp.h>
#include <unistd.h>

namespace quillon::test {
namespace {

// The folder udev keeps stable names in is made here with links to
// pseudo-terminals.
TEST(StableName, IsTheLinkThatLeadsToTheDeviceWhateverItsNumber)
{
    QTemporaryDir byId;
    PtyPair first;
    PtyPair second;
    const QString link = byId.filePath(QStringLiteral("usb-FTDI_FT232R_A12345-if00-port0"));
    ASSERT_TRUE(QFile::link(first.Path(), link));
    EXPECT_EQ(StableName(first.Path(), byId.path()), link);
    EXPECT_EQ(StableName(second.Path(), byId.path()), second.Path()) << "a device without a stable name";
    EXPECT_EQ(StableName(QStringLiteral("ttyQuillonNone"), byId.path()), QStringLiteral("ttyQuillonNone"));

    ASSERT_TRUE(QFile::remove(link));
    ASSERT_TRUE(QFile::link(second.Path(), link));
    EXPECT_EQ(StableName(second.Path(), byId.path()), link) << "the adapter came back under another number";
}

TEST(OpenFailureAdvice, SaysWhatIsWrongAndWhatToDo)
{
    QTemporaryDir folder;
    EXPECT_EQ(OpenFailureAdvice(folder.filePath(QStringLiteral("ttyGone")), ENOENT, folder.path()),
              QStringLiteral("There is no device %1. Plug it in or pick another port; Quillon opens it by itself as "
                             "soon as it appears.").arg(folder.filePath(QStringLiteral("ttyGone"))));

    // A program that holds the port leaves its process number in a lock file.
    const QString device = folder.filePath(QStringLiteral("ttyHeld"));
    QFile lock(folder.filePath(QStringLiteral("LCK..") + QString(device).replace(u'/', u'_')));
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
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
    ASSERT_EQ(::chown(QFile::encodeName(device).constData(), ::geteuid(), dialout->gr_gid), 0);
    const QString advice = OpenFailureAdvice(device, EACCES, folder.path());
    EXPECT_TRUE(advice.startsWith(QStringLiteral("Permission denied: %1 belongs to the group dialout, and the user ")
                                      .arg(device)))
        << advice.toStdString();
    EXPECT_TRUE(advice.contains(QStringLiteral("sudo adduser"))) << advice.toStdString();
}

}  // namespace
}  // namespace quillon::test

#include "platform/serial_port_names.h"
#include "tests/support/pty_pair.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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

constexpr const char* kInside = "QUILLON_INSIDE_PRIVATE_DEV";

// Without a folder given, stable names come from udev's /dev/serial/by-id.
// The test runs itself again in a mount namespace of its own whose /dev is
// an empty tmpfs holding one device and its by-id link; the machine's /dev
// is never touched.
TEST(StableNameByDefault, IsTheLinkInDevSerialById)
{
    if (qEnvironmentVariableIsSet(kInside)) {
        EXPECT_EQ(StableName(QStringLiteral("ttyQuillon0")),
                  QStringLiteral("/dev/serial/by-id/usb-Quillon_Test_Adapter_0001-if00-port0"));
        EXPECT_EQ(StableName(QStringLiteral("ttyQuillon1")), QStringLiteral("ttyQuillon1"));
        return;
    }
    ASSERT_EQ(::geteuid(), 0U) << "this test needs root for a mount namespace, as CI has";
    const QString setUp = QStringLiteral(
        "set -e; mount -t tmpfs quillon-dev /dev; mkdir -p /dev/serial/by-id; : > /dev/ttyQuillon0; "
        ": > /dev/ttyQuillon1; ln -s ../../ttyQuillon0 /dev/serial/by-id/usb-Quillon_Test_Adapter_0001-if00-port0; "
        "exec \"$0\" --gtest_filter=StableNameByDefault.*");
    QProcess inner;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kInside), QStringLiteral("1"));
    inner.setProcessEnvironment(environment);
    inner.setProcessChannelMode(QProcess::MergedChannels);
    inner.start(
        QStringLiteral("unshare"),
        {"-m", "--propagation", "private", "sh", "-c", setUp, QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))});
    ASSERT_TRUE(inner.waitForFinished(30000));
    const QString output = QString::fromLocal8Bit(inner.readAll());
    EXPECT_EQ(inner.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
}

}  // namespace
}  // namespace quillon::test

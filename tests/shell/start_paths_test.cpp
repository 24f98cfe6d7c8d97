// Paths and settings files a user gets wrong, as the built program meets
// them at start: one line that says what is wrong, exit 2, and whatever
// was at the path still there as it was.
#include "tests/support/headless_quillon.h"
#include "tests/support/named_row.h"
#include "tests/support/wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

namespace quillon::test {
namespace {

// Reads the file whole, or gives "(unreadable)" when it cannot be opened, as with a folder or a
// path where nothing exists. The marker lets one before-and-after comparison serve those rows as
// well as the ones with a real file. A symbolic link is followed, so for a link these are its
// target's bytes.
QByteArray Contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

// Creates the file, or empties one already there, and then writes the bytes. The QFile closes as
// it goes out of scope, so the bytes are on disk before a program is started on the path.
// ASSERT_TRUE needs a function returning void, and a failure leaves only this helper, not the test
// that called it.
void Write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The inode tells whether a path still names the same file, which equal contents cannot show. It
// is 0 when stat fails, for instance when nothing is at the path.
ino_t InodeOf(const QString& path)
{
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_ino : 0;
}

// A row is an aggregate: its first inner braces fill the NamedRow base, and the members follow in
// order.
struct StartRow : NamedRow {
    // Puts the wrong thing at the path before the program starts; an empty function leaves the
    // path absent.
    std::function<void(const QString& path)> make;
    const char* option;
    QString told;  // a part of the one line, which also names the path
    // Stands last so that a row can leave it out. "missing/given" names a file in a folder nobody
    // creates.
    QString relative = QStringLiteral("given");
};

class StartPath : public ::testing::TestWithParam<StartRow> {
protected:
    QTemporaryDir folder;
};

TEST_P(StartPath, IsRefusedInOneLineAndLeftAsItWas)
{
    const StartRow& row = GetParam();
    // filePath only joins the names and creates nothing, so for "missing/given" the parent folder
    // stays absent.
    const QString path = folder.filePath(row.relative);
    row.make(path);
    // Taken after `make` and before the start, so that any change found later is the program's
    // doing.
    const QByteArray before = Contents(path);
    // Nothing is ever created at "absent", so no device is needed, and the UDP port is a free one.
    // That leaves the row's option as the one thing wrong on purpose.
    HeadlessQuillon program({"--headless", "--port", folder.filePath(QStringLiteral("absent")), "--udp-port",
                             QString::number(FreeUdpPort()), QString::fromLatin1(row.option), path});
    EXPECT_EQ(program.WaitForExit(), 2);
    // An assertion that ends the test, because front() on an empty list would be undefined.
    ASSERT_EQ(program.Lines().size(), 1) << program.Said();
    const QString line = program.Lines().front();
    EXPECT_TRUE(line.contains(row.told) && line.contains(path)) << line.toStdString();
    EXPECT_EQ(Contents(path), before);
}

const auto kFile = [](const QString& p) { Write(p, "port=ttyUSB0\n"); };
// mkdir makes one level only, which is enough because the temporary folder already exists.
const auto kFolder = [](const QString& p) { ASSERT_TRUE(QDir().mkdir(p)); };

INSTANTIATE_TEST_SUITE_P(
    Rows, StartPath,
    ::testing::Values(
        StartRow {{"ControlOnARegularFile"}, kFile, "--control", "is a regular file, not a socket"},
        StartRow {{"ControlOnAFolder"}, kFolder, "--control", "is a folder, not a socket"},
        StartRow {{"ControlOnALinkToAFile"},
                  [](const QString& p) {
                      // The target is made first, beside the link, so the link is not dangling and
                      // Contents can read through it.
                      kFile(p + ".real");
                      ASSERT_TRUE(QFile::link(p + ".real", p));
                  },
                  "--control",
                  "is a symbolic link, not a socket"},
        StartRow {{"LogOnAFolder"}, kFolder, "--log", "--log: "},
        StartRow {{"LogOnALinkToAFile"},
                  [](const QString& p) {
                      kFile(p + ".real");
                      ASSERT_TRUE(QFile::link(p + ".real", p));
                  },
                  "--log",
                  "is a symbolic link to"},
        StartRow {{"CaptureInAMissingFolder"}, [](const QString&) {}, "--capture", "does not exist", "missing/given"},
        StartRow {{"CaptureOnAReadOnlyFile"},
                  [](const QString& p) {
                      // The file is written while it is still writable; 0444 then leaves read
                      // permission for everyone and write permission for no one.
                      kFile(p);
                      ::chmod(QFile::encodeName(p).constData(), 0444);
                  },
                  "--capture",
                  "is read-only"},
        // Running as root, every system file is a file of one's own.
        StartRow {{"LogOnAFileThatIsNotALog"},
                  [](const QString& p) { Write(p, "root:x:0:0:root:/root:/bin/bash\n"); },
                  "--log",
                  "holds something other than a traffic log Quillon wrote, and Quillon would write into it"},
        StartRow {{"CaptureOnAFileThatIsNotACapture"},
                  [](const QString& p) { Write(p, "vm\n"); },
                  "--capture",
                  "holds something other than a capture Quillon wrote, and Quillon would move it aside"},
        StartRow {{"CaptureOnAnotherProgramsCapture"},
                  [](const QString& p) {
                      // The bytes are given in hex because they include zeros, and a QByteArray
                      // made from a plain string literal would end at the first one.
                      Write(p, QByteArray::fromHex("0a0d0d0a1c0000004d3c2b1a01000000ffffffffffffffff1c000000"));
                  },
                  "--capture",
                  "holds something other than a capture Quillon wrote"},
        StartRow {{"LogWhoseOldCopyIsNotALog"},
                  [](const QString& p) { Write(p + ".1", "127.0.0.1 localhost\n"); },
                  "--log",
                  ".1 holds something other than a traffic log Quillon wrote, and Quillon would move or remove it"},
        StartRow {{"ConfigOnAFolder"}, kFolder, "--config", "is a folder, not a settings file"},
        StartRow {{"ConfigOfRandomBytes"},
                  [](const QString& p) { Write(p, QByteArray("\x89\xff\x00\x13\xfe\x01garbage\xc3", 12)); },
                  "--config",
                  "is not text"},
        StartRow {{"ConfigWithoutSettings"},
                  [](const QString& p) { Write(p, "just some words\n"); },
                  "--config",
                  "line 1: \"just some words\" is not a setting"},
        StartRow {{"ConfigWithAMisspeltKey"},
                  [](const QString& p) { Write(p, "# the bench\nprotocl=lines\n"); },
                  "--config",
                  "line 2: \"protocl\" is not a setting Quillon knows; did you mean \"protocol\"?"},
        StartRow {{"ConfigWithAKeyOnlyTheCommandLineTakes"},
                  [](const QString& p) { Write(p, "status=/run/x\n"); },
                  "--config",
                  "line 1: \"status\" is not a setting Quillon knows"}),
    kRowName);

// Only the socket the program made is removed at exit: a file put at its
// path while it ran stays.
TEST(ControlSocketPath, AFilePutInThePlaceOfTheSocketIsLeftAtExit)
{
    QTemporaryDir folder;
    const QString socket = folder.filePath(QStringLiteral("control"));
    HeadlessQuillon program({"--headless", "--port", folder.filePath(QStringLiteral("absent")), "--udp-port",
                             QString::number(FreeUdpPort()), "--control", socket});
    // The socket has to exist before it can be replaced; without the wait, the removal could run
    // ahead of the program and fail.
    ASSERT_TRUE(WaitFor([&] { return QFileInfo(socket).exists(); })) << program.Said();
    // This takes away only the name. It must come before Write, since a socket cannot be opened as
    // a file for writing.
    ASSERT_TRUE(QFile::remove(socket));
    Write(socket, "someone else's\n");
    program.Terminate();
    // The contents are checked only after the exit, since a removal at exit would come after
    // Terminate.
    EXPECT_EQ(program.WaitForExit(), 0);
    EXPECT_EQ(Contents(socket), QByteArray("someone else's\n"));
}

// Two instances given the same record: the second is refused at start in
// one line, and the first's record is neither rotated away nor shared.
TEST(RecordPath, ASecondInstanceOnTheSameRecordIsRefusedAndTheFirstKeepsIt)
{
    for (const char* option : {"--log", "--capture"}) {
        SCOPED_TRACE(option);
        // A new folder for each option, so no record or ".1" copy from the round before can affect
        // this one.
        QTemporaryDir folder;
        const QString record = folder.filePath(QStringLiteral("record"));
        // Everything the two instances share. The UDP port is left out and each gets its own, so
        // the second cannot be refused for a port clash instead of the record.
        const QStringList common {"--headless", "--port", folder.filePath(QStringLiteral("absent")),
                                  QString::fromLatin1(option), record};
        HeadlessQuillon first(common + QStringList {"--udp-port", QString::number(FreeUdpPort())});
        ASSERT_TRUE(first.WaitForLine(QStringLiteral("listening on"))) << first.Said();
        // By now the first has written to the record, so the second, started below, meets a file
        // in use and not an empty or absent one.
        ASSERT_TRUE(WaitFor([&] { return QFileInfo(record).size() > 0; }));
        const ino_t inode = InodeOf(record);

        HeadlessQuillon second(common + QStringList {"--udp-port", QString::number(FreeUdpPort())});
        EXPECT_EQ(second.WaitForExit(), 2);
        ASSERT_EQ(second.Lines().size(), 1) << second.Said();
        EXPECT_TRUE(second.Lines().front().contains(QStringLiteral("is being written by another Quillon")))
            << second.Said();
        EXPECT_FALSE(QFileInfo::exists(record + QStringLiteral(".1"))) << "the first's record was rotated away";
        // The ".1" check alone would miss a record moved to some other name and replaced by a new
        // file at this path.
        EXPECT_EQ(InodeOf(record), inode);
        first.Terminate();
        EXPECT_EQ(first.WaitForExit(), 0) << first.Said();
    }
}

// An empty file, as logrotate's "create" leaves one, holds nothing to lose:
// it is taken as the record.
TEST(RecordPath, AnEmptyFileIsTakenAsTheRecord)
{
    for (const char* option : {"--log", "--capture"}) {
        SCOPED_TRACE(option);
        QTemporaryDir folder;
        const QString record = folder.filePath(QStringLiteral("record"));
        // Empty bytes still create the file, with size 0.
        Write(record, {});
        HeadlessQuillon program({"--headless", "--port", folder.filePath(QStringLiteral("absent")), "--udp-port",
                                 QString::number(FreeUdpPort()), QString::fromLatin1(option), record});
        ASSERT_TRUE(program.WaitForLine(QStringLiteral("listening on"))) << program.Said();
        // The size started at 0, so any growth shows that the program wrote to the file at this
        // path.
        EXPECT_TRUE(WaitFor([&] { return QFileInfo(record).size() > 0; })) << program.Said();
        program.Terminate();
        // 0 is the code of an orderly stop, where a refused path ends with 2.
        EXPECT_EQ(program.WaitForExit(), 0) << program.Said();
    }
}

}  // namespace
}  // namespace quillon::test

/*
 * Writes numbered datagrams through TrafficLog and reads the numbers back from the files to see
 * what was kept, where and in which order. Datagrams makes the batches, Lines and Numbers take the
 * files apart again. Start opens the file early so that trouble is told at once, but Write also
 * works without it. After an error the stopped signal is sent once with a message, and later
 * writes do nothing. The tests cover appending, rotation, pipes and devices, and files the log
 * must leave alone.
 */
#include "traffic/traffic_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillon::test {
namespace {

// The range is half open: Datagrams(3, 5) holds 3 and 4. A number of one digit gives lines of
// equal length, which the rotation tests rely on.
TrafficBatch Datagrams(int from, int to)
{
    TrafficBatch events;
    for (int i = from; i < to; ++i)
        events.Add({.kind = TrafficEvent::Kind::DatagramReceived,
                    .usSinceEpoch = i,
                    .peer = {0x7f000001, 5000},
                    .bytes = "C" + QByteArray::number(i) + '\r'});
    return events;
}

// The newline that ends the last line would leave an empty piece after the split, so empty pieces
// are removed.
QList<QByteArray> Lines(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    QList<QByteArray> lines = file.readAll().split('\n');
    lines.removeAll({});
    return lines;
}

// The number each line's datagram carries, in file order.
std::vector<int> Numbers(const QString& path)
{
    std::vector<int> numbers;
    // The datagram is the fifth tab-separated field. For "C12␍", mid(1) drops the C and chopped(3)
    // the three UTF-8 bytes of the symbol, leaving 12.
    for (const QByteArray& line : Lines(path))
        numbers.push_back(line.split('\t').at(4).mid(1).chopped(3).toInt());  // "C12␍" (␍ is 3 bytes)
    return numbers;
}

// Each test has a temporary folder of its own, removed afterwards together with the rotated files.
class TrafficLogFile : public ::testing::Test {
protected:
    QString Path(const QString& name = QStringLiteral("traffic.log")) const { return dir.filePath(name); }
    QTemporaryDir dir;
};

// A restart goes on after what the last run wrote.
TEST_F(TrafficLogFile, LinesGoToAFileOnlyItsOwnerCanReadAndARestartAppends)
{
    {
        TrafficLog log(Path(), {});
        QSignalSpy stopped(&log, &TrafficLog::stopped);
        log.Start();
        log.Write(Datagrams(0, 3));
        log.Write(Datagrams(3, 5));
        // Read while the log is still open, so Write must not hold lines back until the log
        // closes.
        EXPECT_EQ(Numbers(Path()), (std::vector<int> {0, 1, 2, 3, 4}));
        EXPECT_EQ(QFileInfo(Path()).permissions()
                      & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
                  QFileDevice::Permissions());
        EXPECT_EQ(stopped.count(), 0);
    }
    // The first log is closed by the block above; this one must find its five lines and add the
    // sixth after them.
    TrafficLog restarted(Path(), {});
    restarted.Start();
    restarted.Write(Datagrams(5, 6));
    EXPECT_EQ(Numbers(Path()), (std::vector<int> {0, 1, 2, 3, 4, 5}));
}

// Lines of one-digit datagrams are all the same length; four fit a file.
TEST_F(TrafficLogFile, RotatesBySizeKeepingTheNewestFiles)
{
    {
        TrafficLog probe(Path(QStringLiteral("probe.log")), {});
        probe.Write(Datagrams(0, 1));
    }
    // The file has no header, so its size is that of a single line.
    const qsizetype lineBytes = QFileInfo(Path(QStringLiteral("probe.log"))).size();
    // Three files are kept, the current one included. Ten lines fill 0-3, then 4-7, and leave 8-9
    // in the current file.
    TrafficLog log(Path(), {}, 4 * lineBytes, 3);
    for (int i = 0; i < 9; ++i)
        log.Write(Datagrams(i, i + 1));
    log.Write(Datagrams(9, 10));

    EXPECT_EQ(Numbers(Path()), (std::vector<int> {8, 9}));
    EXPECT_EQ(Numbers(Path(QStringLiteral("traffic.log.1"))), (std::vector<int> {4, 5, 6, 7}));
    EXPECT_EQ(Numbers(Path(QStringLiteral("traffic.log.2"))), (std::vector<int> {0, 1, 2, 3}));
    EXPECT_FALSE(QFile::exists(Path(QStringLiteral("traffic.log.3"))));

    // The current file has room for two more lines, so 0 and 1 join 8 and 9 before the rotation
    // and 2 and 3 go to the new file. A batch may thus be split, but only between lines, and the
    // old 0-3 falls off.
    log.Write(Datagrams(0, 4));  // one batch across the limit
    EXPECT_EQ(Numbers(Path()), (std::vector<int> {2, 3}));
    EXPECT_EQ(Numbers(Path(QStringLiteral("traffic.log.1"))), (std::vector<int> {8, 9, 0, 1}));
    EXPECT_EQ(Numbers(Path(QStringLiteral("traffic.log.2"))), (std::vector<int> {4, 5, 6, 7}));
}

// A file of one line each: every write rotates, and each file's line moves
// up by one, the oldest falling off after FILE.4.
TEST_F(TrafficLogFile, ByDefaultKeepsFourOldFilesEachMovedUpInOrder)
{
    {
        TrafficLog probe(Path(QStringLiteral("probe.log")), {});
        probe.Write(Datagrams(0, 1));
    }
    // The limit is one line and the number of files is left to its default, the current file and
    // four older ones.
    TrafficLog log(Path(), {}, QFileInfo(Path(QStringLiteral("probe.log"))).size());
    for (int i = 0; i < 7; ++i) {
        log.Write(Datagrams(i, i + 1));
        EXPECT_EQ(Numbers(Path()), std::vector<int> {i});
        // After write i, FILE.n holds line i - n; after the last write, 6, FILE.4 holds 2. The
        // second condition skips files that do not exist yet in the first writes.
        for (int older = 1; older <= 4 && older <= i; ++older)
            EXPECT_EQ(Numbers(Path(QStringLiteral("traffic.log.%1").arg(older))), std::vector<int> {i - older})
                << "FILE." << older << " after write " << i;
    }
    EXPECT_FALSE(QFile::exists(Path(QStringLiteral("traffic.log.5"))));
}

// A pipe (or /dev/null) past the size limit stays where it is, and the one
// reading it gets every line.
TEST_F(TrafficLogFile, PipeIsNeverRotated)
{
    const QString path = Path(QStringLiteral("pipe"));
    ASSERT_EQ(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    // The reading end is opened first, so that opening the log's end does not have to wait for a
    // reader; O_NONBLOCK lets this call return without a writer.
    const int reader = open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    {
        // A limit of 10 bytes is passed by the very first line, so an ordinary file would be
        // rotated on the next write.
        TrafficLog log(path, {}, 10, 3);
        QSignalSpy stopped(&log, &TrafficLog::stopped);
        for (int i = 0; i < 5; ++i)
            log.Write(Datagrams(i, i + 1));
        EXPECT_EQ(stopped.count(), 0);
    }
    EXPECT_TRUE(QFileInfo::exists(path));
    EXPECT_FALSE(QFile::exists(path + QStringLiteral(".1")));
    QByteArray lines(4096, Qt::Uninitialized);
    // What was written stays in the pipe after the log has closed it, as long as this reader is
    // open, and five lines fit easily into 4096 bytes.
    lines.resize(read(reader, lines.data(), lines.size()));
    close(reader);
    EXPECT_EQ(lines.count('\n'), 5);
}

// Kept outside the test because a Qt message handler is a plain function pointer, so the lambda
// installed below cannot capture a local list.
QStringList qtWarnings;

// /dev/null and pipes are written to without Qt's seek, which they cannot
// do and which it would tell on standard error.
TEST_F(TrafficLogFile, ACharacterDeviceOpensWithoutAWordFromQt)
{
    qtWarnings.clear();
    const QtMessageHandler before = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { qtWarnings.append(text); });
    {
        TrafficLog log(QStringLiteral("/dev/null"), {});
        QSignalSpy stopped(&log, &TrafficLog::stopped);
        log.Start();
        log.Write(Datagrams(0, 3));
        EXPECT_EQ(stopped.count(), 0);
    }
    // The handler holds for the whole process, so it is put back before the check, but only after
    // the block has destroyed the log, so that warnings on closing count too.
    qInstallMessageHandler(before);
    EXPECT_TRUE(qtWarnings.isEmpty()) << qtWarnings.join(u'\n').toStdString();
}

// /dev/full opens without an error and refuses every write with "No space left on device". Start
// writes nothing to the log, so the trouble is told at the first Write, and the second must not
// tell it again.
TEST_F(TrafficLogFile, FullDiskIsToldOnceAndLoggingStops)
{
    TrafficLog log(QStringLiteral("/dev/full"), {});
    QSignalSpy stopped(&log, &TrafficLog::stopped);
    log.Start();
    EXPECT_EQ(stopped.count(), 0) << "the device opens";
    log.Write(Datagrams(0, 3));
    log.Write(Datagrams(3, 6));
    ASSERT_EQ(stopped.count(), 1);
    const QString message = stopped.front().front().toString();
    EXPECT_TRUE(
        message.startsWith(QStringLiteral("The traffic log /dev/full cannot be written: No space left on device")))
        << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("the bridge runs on"))) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("Make room or choose another --log file"))) << message.toStdString();
}

// Something that is not the log's own where rotation would move a file
// (a folder, another's link) stops the log before a single file has moved,
// and the words fit the cause.
TEST_F(TrafficLogFile, RotationNeverMovesWhatIsNotItsOwn)
{
    const QString hostname = QStringLiteral("/etc/hostname");
    // With three files kept, .2 is the last place a rotation moves a file to, so the link stands
    // in its way.
    ASSERT_TRUE(QFile::link(hostname, Path(QStringLiteral("traffic.log.2"))));
    TrafficLog log(Path(), {}, 10, 3);
    QSignalSpy stopped(&log, &TrafficLog::stopped);
    // The first line goes into the empty file although it exceeds the 10 bytes; the second needs a
    // rotation, which stops the log.
    log.Write(Datagrams(0, 1));
    log.Write(Datagrams(1, 2));
    ASSERT_EQ(stopped.count(), 1);
    const QString message = stopped.front().front().toString();
    EXPECT_TRUE(message.contains(QStringLiteral("traffic.log.2 is not a file of Quillon's own")))
        << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("Choose another --log file"))) << message.toStdString();
    EXPECT_FALSE(message.contains(QStringLiteral("Make room"))) << message.toStdString();
    EXPECT_EQ(Numbers(Path()), std::vector<int> {0}) << "the log was moved all the same";
    EXPECT_FALSE(QFile::exists(Path(QStringLiteral("traffic.log.1"))));
    EXPECT_EQ(QFileInfo(Path(QStringLiteral("traffic.log.2"))).symLinkTarget(), hostname);
}

// What is opened is judged by its descriptor: a path that became a link to
// a file, or another user's file, after the start's check is never written.
TEST_F(TrafficLogFile, AFileOpenedThroughALinkOrOfAnotherUserIsNotWritten)
{
    // An ordinary file of the same user, so in the first case only the link can be the reason for
    // the refusal.
    const QString target = Path(QStringLiteral("target"));
    {
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("kept\n");
    }
    ASSERT_TRUE(QFile::link(target, Path()));
    const QString others = Path(QStringLiteral("others.log"));
    QFile::copy(target, others);
    // Giving a file to another user takes root's rights; without them the test fails here, before
    // either path is tried.
    ASSERT_EQ(chown(QFile::encodeName(others).constData(), 65534, 65534), 0) << "needs root";
    for (const QString& path : {Path(), others}) {
        TrafficLog log(path, {});
        QSignalSpy stopped(&log, &TrafficLog::stopped);
        log.Start();
        log.Write(Datagrams(0, 1));
        ASSERT_EQ(stopped.count(), 1) << path.toStdString();
        EXPECT_TRUE(stopped.front().front().toString().contains(QStringLiteral("is not a file of Quillon's own user")))
            << stopped.front().front().toString().toStdString();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // For the link this reads the target. Unchanged content shows that the file was neither
        // appended to nor emptied on opening.
        EXPECT_EQ(file.readAll(), QByteArray("kept\n")) << path.toStdString();
    }
}

// The log does not create missing folders. The failure is told by Start, before there is anything
// to write, and the Write after it neither tries again aloud nor sends a second signal.
TEST_F(TrafficLogFile, FileThatCannotBeCreatedIsToldAtStart)
{
    const QString path = Path(QStringLiteral("no such folder/traffic.log"));
    TrafficLog log(path, {});
    QSignalSpy stopped(&log, &TrafficLog::stopped);
    log.Start();
    ASSERT_EQ(stopped.count(), 1);
    EXPECT_TRUE(stopped.front().front().toString().startsWith(
        QStringLiteral("The traffic log %1 cannot be opened: ").arg(path)));
    log.Write(Datagrams(0, 3));
    EXPECT_EQ(stopped.count(), 1);
}

}  // namespace
}  // namespace quillon::test

// The pseudo-terminal a virtual port is made of, opened at its link by a
// program as a serial port is: every setting the program makes is told,
// even after it cleared extended processing; bytes pass both ways, each
// value; the link is refused where something else is, and goes with it.
#include "platform/virtual_terminal.h"

#include "tests/support/wait.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace quillon::test {
namespace {

class Program {
public:
    explicit Program(const QString& path) : fd_(::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY)) {}
    ~Program()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool Open() const { return fd_ >= 0; }
    // As a program sets its port up: pyserial's way, or one that sets the
    // local modes whole.
    void Set(speed_t speed, tcflag_t more, bool clearLocalModes = false)
    {
        termios settings {};
        ASSERT_EQ(::tcgetattr(fd_, &settings), 0);
        ::cfmakeraw(&settings);
        settings.c_cflag = (settings.c_cflag & ~tcflag_t(CSTOPB | CRTSCTS)) | more;
        if (clearLocalModes)
            settings.c_lflag = 0;
        ::cfsetspeed(&settings, speed);
        ASSERT_EQ(::tcsetattr(fd_, TCSANOW, &settings), 0);
    }
    bool LockExclusively() { return ::flock(fd_, LOCK_EX | LOCK_NB) == 0; }
    void Write(const QByteArray& bytes) { ASSERT_EQ(::write(fd_, bytes.constData(), bytes.size()), bytes.size()); }
    QByteArray Read(qsizetype count)
    {
        QByteArray got;
        WaitFor([&] {
            char buffer[4096];
            ::fcntl(fd_, F_SETFL, O_NONBLOCK);
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n > 0)
                got.append(buffer, n);
            return got.size() >= count;
        });
        return got;
    }

private:
    int fd_;
};

class VirtualTerminalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        initial.baudRate = 9600;
        VirtualTerminal::Made made = VirtualTerminal::Make(link, initial);
        ASSERT_TRUE(made.terminal) << made.error.toStdString();
        terminal = std::move(made.terminal);
        terminal->OnSettings = [this](const LineSettings& settings) { told.push_back(settings); };
        terminal->OnBytes = [this](QByteArrayView bytes) { fromProgram += bytes; };
    }

    QTemporaryDir folder;
    QString link = folder.filePath(QStringLiteral("ttyV0"));
    LineSettings initial;
    std::unique_ptr<VirtualTerminal> terminal;
    std::vector<LineSettings> told;
    QByteArray fromProgram;
};

TEST_F(VirtualTerminalTest, EverySettingAProgramMakesIsTold)
{
    Program program(link);
    ASSERT_TRUE(program.Open());
    EXPECT_EQ(terminal->Settings().baudRate, 9600);

    program.Set(B19200, CSTOPB | CRTSCTS);
    ASSERT_TRUE(WaitFor([&] { return !told.empty() && told.back().baudRate == 19200; })) << told.size();
    EXPECT_EQ(told.back().stopBits, QSerialPort::TwoStop);
    EXPECT_EQ(told.back().flowControl, QSerialPort::HardwareControl);

    // Local modes set whole clear extended processing; it is set again,
    // and the next setting is told all the same.
    program.Set(B57600, 0, true);
    ASSERT_TRUE(WaitFor([&] { return told.back().baudRate == 57600; }));
    EXPECT_EQ(told.back().stopBits, QSerialPort::OneStop);
    program.Set(B115200, CSTOPB);
    ASSERT_TRUE(WaitFor([&] { return told.back().baudRate == 115200; }))
        << "a setting after extended processing was cleared went untold";
    EXPECT_EQ(told.back().stopBits, QSerialPort::TwoStop);
}

TEST_F(VirtualTerminalTest, BytesPassBothWaysEachValue)
{
    Program program(link);
    ASSERT_TRUE(program.Open());
    program.Set(B9600, 0);
    QByteArray every;
    for (int i = 0; i < 4096; ++i)
        every.append(char(i % 256));
    program.Write(every);
    ASSERT_TRUE(WaitFor([&] { return fromProgram.size() >= every.size(); }));
    EXPECT_EQ(fromProgram, every);

    terminal->Write(every);
    EXPECT_EQ(program.Read(every.size()), every);
}

TEST_F(VirtualTerminalTest, TheTerminalIsTheDialoutGroupsAndTheLinkGoesWithIt)
{
    struct stat found {};
    ASSERT_EQ(::stat(QFile::encodeName(terminal->TerminalPath()).constData(), &found), 0);
    EXPECT_EQ(found.st_mode & 0777, 0660u);
    const group* dialout = ::getgrnam("dialout");
    ASSERT_NE(dialout, nullptr) << "the system has no group dialout";
    EXPECT_EQ(found.st_gid, dialout->gr_gid);
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), terminal->TerminalPath());

    // A second run on the same link is refused while this one holds it;
    // a program's own exclusive lock on the port is the program's to take.
    Program program(link);
    ASSERT_TRUE(program.Open());
    EXPECT_TRUE(program.LockExclusively());
    EXPECT_TRUE(VirtualTerminal::LinkProblem(link).contains(QStringLiteral("another running Quillon")))
        << VirtualTerminal::LinkProblem(link).toStdString();
    terminal.reset();
    EXPECT_FALSE(QFileInfo::exists(link) || QFileInfo(link).isSymLink());
}

// Another run may have put its own link in place of this one's meanwhile:
// that one stays when this run ends.
TEST_F(VirtualTerminalTest, ALinkAnotherRunPutInPlaceStays)
{
    VirtualTerminal::Made other = VirtualTerminal::Make(folder.filePath(QStringLiteral("ttyV1")), initial);
    ASSERT_TRUE(other.terminal) << other.error.toStdString();
    ASSERT_TRUE(QFile::remove(link));
    ASSERT_TRUE(QFile::link(other.terminal->TerminalPath(), link));
    terminal.reset();
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), other.terminal->TerminalPath());
}

TEST(VirtualTerminalLink, WhatIsAtThePathDecides)
{
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("file"));
    QFile made(file);
    ASSERT_TRUE(made.open(QIODevice::WriteOnly));
    made.close();
    const QString elsewhere = folder.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QFile::link(file, elsewhere));
    const QString stale = folder.filePath(QStringLiteral("stale"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/pts/987654"), stale));
    const struct {
        QString path;
        const char* problem;  // nullptr: may be made
    } cases[] = {
        {folder.filePath(QStringLiteral("new")), nullptr},
        {stale, nullptr},
        {folder.filePath(QStringLiteral("missing/ttyV0")), "does not exist"},
        {file, "is a regular file"},
        {QStringLiteral("/dev/null"), "is a character device"},
        {folder.path(), "is a folder"},
        {elsewhere, "not a virtual port's"},
    };
    for (const auto& [path, problem] : cases) {
        const QString found = VirtualTerminal::LinkProblem(path);
        if (problem)
            EXPECT_TRUE(found.contains(QLatin1StringView(problem)))
                << path.toStdString() << ": " << found.toStdString();
        else
            EXPECT_TRUE(found.isEmpty()) << path.toStdString() << ": " << found.toStdString();
    }
}

}  // namespace
}  // namespace quillon::test

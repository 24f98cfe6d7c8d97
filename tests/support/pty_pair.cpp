#include "tests/support/pty_pair.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

namespace quillon::test {

PtyPair::PtyPair()
{
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        ADD_FAILURE() << "cannot open a pseudo-terminal";
        return;
    }
    path_ = QString::fromLocal8Bit(::ptsname(master_));
    // Held open so the line stays up while the program opens and closes it;
    // neither end goes to a program the test starts, or Unplug could not
    // close the device side.
    slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
}

PtyPair::~PtyPair()
{
    if (slave_ >= 0)
        ::close(slave_);
    if (master_ >= 0)
        ::close(master_);
}

void PtyPair::DeviceWrites(const QByteArray& bytes)
{
    ASSERT_EQ(::write(master_, bytes.constData(), std::size_t(bytes.size())), bytes.size());
}

qsizetype PtyPair::DeviceWritesSome(QByteArrayView bytes)
{
    const ssize_t taken = ::write(master_, bytes.data(), std::size_t(bytes.size()));
    return taken < 0 ? 0 : qsizetype(taken);
}

QByteArray PtyPair::DeviceReads()
{
    QByteArray all;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(master_, buffer, sizeof buffer)) > 0)
        all.append(buffer, got);
    return all;
}

void PtyPair::Unplug()
{
    ::close(master_);
    master_ = -1;
}

termios PtyPair::Attributes() const
{
    termios attributes {};
    ::tcgetattr(slave_, &attributes);
    return attributes;
}

}  // namespace quillon::test

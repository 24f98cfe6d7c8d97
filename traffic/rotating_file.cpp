#include "traffic/rotating_file.h"

#include "platform/path_check.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace quillon {

RotatingFile::RotatingFile(QString path, qint64 maxBytes, int files, Start start, QByteArray header)
    : path_(std::move(path)), maxBytes_(maxBytes), files_(files), start_(start), header_(std::move(header))
{
}

bool RotatingFile::Open()
{
    // Renaming /dev/null or a pipe someone reads from would take it away
    // from everyone else, and so would rotating another Quillon's record.
    const QFileInfo info(path_);
    if (start_ == Start::Fresh && info.isFile() && !info.isSymLink() && info.size() > 0) {
        if (const QString problem = PathProblem(path_, PathUse::Record); !problem.isEmpty()) {
            Fail(problem);
            return false;
        }
        return Rotate();
    }
    return OpenForAppending();
}

// What was opened is looked at through the descriptor, so that a path
// swapped for another user's file, or a link to one, is never written on.
// The system appends: Qt asked to would seek, which /dev/null or a pipe
// cannot.
bool RotatingFile::OpenForAppending()
{
    const int fd = ::open(QFile::encodeName(path_).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY,
                          S_IRUSR | S_IWUSR);
    if (fd < 0) {
        Fail(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    if (!file_.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        Fail(file_.errorString());
        return false;
    }
    const OpenedKind kind = KindOfOpened(file_.handle(), path_);
    if (kind == OpenedKind::Unusable) {
        file_.close();
        Fail(QStringLiteral("it is not a file of Quillon's own user, a named pipe or a character device"));
        return false;
    }
    rotates_ = kind == OpenedKind::OwnFile;
    if (rotates_ && !HoldRecord(file_.handle())) {
        file_.close();
        Fail(QStringLiteral("another Quillon writes it; give this one a file of its own"));
        return false;
    }
    fileBytes_ = rotates_ ? file_.size() : 0;
    return fileBytes_ > 0 || Write(header_);
}

bool RotatingFile::WouldOverflow(qint64 pending, qint64 next) const
{
    return rotates_ && fileBytes_ + pending + next > maxBytes_ && fileBytes_ - header_.size() + pending > 0;
}

bool RotatingFile::Write(QByteArrayView bytes)
{
    fileBytes_ += bytes.size();
    errno = 0;
    if (file_.write(bytes.data(), bytes.size()) == bytes.size() && file_.flush())
        return true;
    outOfRoom_ = errno == ENOSPC || errno == EDQUOT || errno == EFBIG;
    Fail(file_.errorString());
    return false;
}

// Only files of the program's own are moved or removed; anything else in
// the way stops the rotation before a single file has moved.
bool RotatingFile::Rotate()
{
    file_.close();
    const auto numbered = [this](int i) { return i == 0 ? path_ : path_ + u'.' + QString::number(i); };
    for (int i = 0; i < files_; ++i) {
        if (!MayRotate(numbered(i))) {
            Fail(QStringLiteral("%1 is not a file of Quillon's own, and rotating would move or remove it")
                     .arg(numbered(i)));
            return false;
        }
    }
    QFile::remove(numbered(files_ - 1));
    for (int i = files_ - 2; i >= 0; --i)
        QFile::rename(numbered(i), numbered(i + 1));
    return OpenForAppending();
}

void RotatingFile::Fail(const QString& reason)
{
    error_ = reason;
}

}  // namespace quillon

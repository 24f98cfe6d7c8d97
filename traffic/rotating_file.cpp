#include "traffic/rotating_file.h"

#include <QFileInfo>

#include <utility>

namespace quillon {

RotatingFile::RotatingFile(QString path, qint64 maxBytes, int files, Start start, QByteArray header)
    : path_(std::move(path)), maxBytes_(maxBytes), files_(files), start_(start), header_(std::move(header))
{
}

bool RotatingFile::Open()
{
    // Renaming /dev/null or a pipe someone reads from would take it away
    // from everyone else.
    const QFileInfo info(path_);
    rotates_ = !info.exists() || info.isFile();
    if (start_ == Start::Fresh && rotates_ && info.exists() && info.size() > 0)
        return Rotate();
    return OpenAt(QIODevice::WriteOnly | QIODevice::Append);
}

bool RotatingFile::OpenAt(QIODevice::OpenMode mode)
{
    file_.setFileName(path_);
    if (!file_.open(mode, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return false;
    rotates_ = QFileInfo(path_).isFile();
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
    return file_.write(bytes.data(), bytes.size()) == bytes.size() && file_.flush();
}

bool RotatingFile::Rotate()
{
    file_.close();
    QFile::remove(path_ + u'.' + QString::number(files_ - 1));
    for (int i = files_ - 2; i >= 1; --i)
        QFile::rename(path_ + u'.' + QString::number(i), path_ + u'.' + QString::number(i + 1));
    if (files_ > 1)
        QFile::rename(path_, path_ + QStringLiteral(".1"));
    else
        QFile::remove(path_);
    return OpenAt(QIODevice::WriteOnly | QIODevice::Append);
}

}  // namespace quillon

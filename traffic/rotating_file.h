#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QString>

namespace quillon {

// A file written at its end and rotated by size: PATH, then PATH.1 (the
// newest old one) to PATH.N-1. It is created readable by its owner only,
// and each new file starts with `header`. A device or a pipe is written to
// and never rotated.
class RotatingFile {
public:
    enum class Start {
        Appending,  // a file already there is written on
        Fresh,  // a file already there is rotated away first: for a format whose header comes once
    };

    RotatingFile(QString path, qint64 maxBytes, int files, Start start, QByteArray header = {});

    bool IsOpen() const { return file_.isOpen(); }
    bool Open();
    // Whether writing `pending` bytes and then `next` would take the file
    // past its size, so that it should be rotated before `next`; never when
    // nothing would be there to move away, however long `next` is.
    bool WouldOverflow(qint64 pending, qint64 next) const;
    // Writes and hands the bytes to the system.
    bool Write(QByteArrayView bytes);
    // The oldest file goes, each other one moves up a number, and a new
    // file starts.
    bool Rotate();
    void Close() { file_.close(); }
    QString Path() const { return path_; }
    // Why the latest open, write or rotation failed, and whether it was
    // for want of room.
    QString ErrorString() const { return error_; }
    bool OutOfRoom() const { return outOfRoom_; }

private:
    bool OpenForAppending();
    void Fail(const QString& reason);

    QString path_;
    qint64 maxBytes_;
    int files_;
    Start start_;
    QByteArray header_;
    QFile file_;
    // Kept here: asking the file for its size is a system call per write.
    qint64 fileBytes_ = 0;
    bool rotates_ = false;
    QString error_;
    bool outOfRoom_ = false;
};

}  // namespace quillon

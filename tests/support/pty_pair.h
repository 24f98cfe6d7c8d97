#pragma once

#include <QByteArray>
#include <QString>

#include <termios.h>

namespace quillon::test {

// A pseudo-terminal the test drives itself: the program under test opens
// Path(), the test plays the device on the master side.
class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    const QString& Path() const { return path_; }
    void DeviceWrites(const QByteArray& bytes);
    // As much of `bytes` as the terminal takes now; how much that was.
    qsizetype DeviceWritesSome(QByteArrayView bytes);
    // What the program wrote so far that the device has not read yet.
    QByteArray DeviceReads();
    // The device goes away: its side of the terminal closes.
    void Unplug();
    // Line settings of the terminal as the program left them.
    termios Attributes() const;

private:
    int master_ = -1;
    int slave_ = -1;
    QString path_;
};

}  // namespace quillon::test

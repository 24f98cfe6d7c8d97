#pragma once

#include <QByteArray>
#include <QLocalSocket>
#include <QString>

namespace quillon {

// Connects `socket` to the program that answers at `path`; empty, or the
// one line that says nothing answers there and what to check.
QString ConnectToControl(QLocalSocket& socket, const QString& path);

// What `Quillon --status PATH` prints, and its exit code: 0 with the running
// program's answer, 1 with one line naming the path when nothing answers.
struct StatusQuery {
    int exitCode = 0;
    QByteArray output;
};
StatusQuery AskStatus(const QString& path, bool json);

}  // namespace quillon

#pragma once

#include <QByteArray>
#include <QString>

namespace quillon {

// What the console's line turns into: the bytes for the device, or why the
// line cannot be sent.
struct ConsoleInput {
    QByteArray bytes;
    QString error;
};

// Text as Windows-1251, with the escapes \r \n \t \0 \\ and \xHH.
ConsoleInput ParseConsoleText(const QString& line);
// Pairs of hex digits, spaces between bytes allowed: "21 4F 4B 0D".
ConsoleInput ParseConsoleHex(const QString& line);

}  // namespace quillon

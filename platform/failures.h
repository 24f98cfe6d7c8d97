#pragma once

#include <QString>

#include <exception>

namespace quillon {

// Every failure the program reports carries the text the user sees in the
// error box, and the option that set what failed (without its dashes;
// empty when none did), so that a front end can say which to change.
class Exception : public std::exception {
public:
    explicit Exception(QString message, QString option = {});
    const QString& Message() const noexcept { return message_; }
    const QString& Option() const noexcept { return option_; }
    const char* what() const noexcept override { return utf8_.constData(); }

private:
    QString message_;
    QString option_;
    QByteArray utf8_;
};

class SerialOpenError : public Exception {
public:
    explicit SerialOpenError(QString message) : Exception(std::move(message), QStringLiteral("port")) {}
};

// Blames --listen where the address was refused, else the port.
class UdpBindError : public Exception {
public:
    explicit UdpBindError(QString message, bool addressRefused = false)
        : Exception(std::move(message), addressRefused ? QStringLiteral("listen") : QStringLiteral("udp-port"))
    {
    }
};

}  // namespace quillon

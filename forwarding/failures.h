#pragma once

#include <QString>

#include <exception>

namespace quillon {

// Every failure the program reports carries the text the user sees in the
// error box; the class tells which part of the bridge failed.
class Exception : public std::exception {
public:
    explicit Exception(QString message);
    const QString& Message() const noexcept { return message_; }
    const char* what() const noexcept override { return utf8_.constData(); }

private:
    QString message_;
    QByteArray utf8_;
};

class SerialOpenError : public Exception {
public:
    using Exception::Exception;
};

class UdpBindError : public Exception {
public:
    using Exception::Exception;
};

class TcpListenError : public Exception {
public:
    using Exception::Exception;
};

}  // namespace quillon

#pragma once

#include <QSslConfiguration>
#include <QString>

#include <array>

namespace quillon {

// The TLS of the link to the broker, read from the user's files at the
// start and again on SIGHUP, and kept in memory between: a renewal half
// written, or a bad file, is refused once the files are read, and never
// costs the link a connect.
class BrokerFiles {
public:
    // Empty, or why the files cannot be used, in one line; an empty path
    // is a file not given.
    QString Take(const QString& ca, const QString& cert, const QString& key);
    // The user's files read again: empty when taken, or why not, in which
    // case those in use stay.
    QString ReadAgain();
    // For the next connection: the broker checked against the CA given (the
    // system's without one) and by its name, and the client's own
    // certificate shown where one is given.
    const QSslConfiguration& Configuration() const { return configuration_; }

private:
    std::array<QString, 3> sources_;
    QSslConfiguration configuration_ = QSslConfiguration::defaultConfiguration();
};

}  // namespace quillon

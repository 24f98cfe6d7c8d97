#pragma once

#include <QString>

#include <array>

namespace quillon {

// The TLS files of the link to the broker, as the library reads them: not
// the user's files, which it would read again at every connect (a renewal
// half written, or a bad file, would then cost the link), but copies in
// memory, made at the start and again on SIGHUP only once the new files
// have been checked.
class BrokerFiles {
public:
    BrokerFiles() = default;
    ~BrokerFiles();
    BrokerFiles(const BrokerFiles&) = delete;
    BrokerFiles& operator=(const BrokerFiles&) = delete;

    // Empty, or why the files cannot be used, in one line; an empty path
    // is a file not given.
    QString Take(const QString& ca, const QString& cert, const QString& key);
    // The user's files read again: empty when taken, or why not, in which
    // case the copies in use stay.
    QString ReadAgain();
    // Where the library reads each copy; empty for a file not given.
    QString CaPath() const { return PathOf(0); }
    QString CertPath() const { return PathOf(1); }
    QString KeyPath() const { return PathOf(2); }

private:
    QString PathOf(int file) const;

    std::array<QString, 3> sources_;
    std::array<int, 3> copies_ {-1, -1, -1};
};

}  // namespace quillon

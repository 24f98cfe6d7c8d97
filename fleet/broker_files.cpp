/*
 * Keeps checked copies of up to three PEM files in anonymous memory and hands out paths to them.
 * Take creates a memory file for each path given, then ReadAgain fills them, and later calls to
 * ReadAgain refresh them in place. Each refresh reads and checks everything before it writes
 * anything. The paths work only inside this process and while the object lives, as the destructor
 * closes the descriptors behind them.
 */
#include "fleet/broker_files.h"

#include "platform/key_pair.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslKey>

#include <cerrno>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

namespace quillon {

namespace {

// The position here is the file number used in sources_, copies_ and PathOf: 0, 1 and 2, where 2
// is the key and is checked differently from the certificates.
constexpr std::array<const char*, 3> kOptions {"--mqtt-ca", "--mqtt-cert", "--mqtt-key"};

// QSslKey must be told the algorithm, so each is tried until one can parse the key.
bool IsKey(const QByteArray& pem)
{
    for (const QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa, QSsl::Dh})
        if (!QSslKey(pem, algorithm).isNull())
            return true;
    return false;
}

// What the file holds, or why it cannot be used.
QString Read(int file, const QString& path, QByteArray& content)
{
    QFile source(path);
    if (!source.open(QIODevice::ReadOnly))
        return QStringLiteral("%1 %2 cannot be read: %3").arg(kOptions[file], path, source.errorString());
    content = source.readAll();
    const bool usable = file == 2 ? IsKey(content) : !QSslCertificate::fromData(content, QSsl::Pem).isEmpty();
    if (!usable)
        return QStringLiteral("%1 %2 holds no PEM %3")
            .arg(kOptions[file], path, file == 2 ? "private key" : "certificate");
    return {};
}

bool Rewrite(int fd, const QByteArray& content)
{
    // Emptied first, so that a shorter new file leaves no tail of the old one.
    if (::ftruncate(fd, 0) != 0)
        return false;
    qsizetype written = 0;
    while (written < content.size()) {
        // A write may take only part of the data: after 1000 of 3000 bytes, the next starts at
        // offset 1000. An interrupted call is simply repeated.
        const ssize_t n = ::pwrite(fd, content.constData() + written, size_t(content.size() - written), written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += n;
    }
    return true;
}

}  // namespace

BrokerFiles::~BrokerFiles()
{
    for (const int fd : copies_)
        if (fd >= 0)
            ::close(fd);
}

QString BrokerFiles::Take(const QString& ca, const QString& cert, const QString& key)
{
    sources_ = {ca, cert, key};
    for (int file = 0; file < 3; ++file) {
        if (sources_[file].isEmpty())
            continue;
        // The + 2 skips the dashes, naming the memory file "mqtt-ca" for example. MFD_CLOEXEC
        // keeps the copies from programs this process starts. If a later one fails, those already
        // made are closed by the destructor.
        copies_[file] = ::memfd_create(kOptions[file] + 2, MFD_CLOEXEC);
        if (copies_[file] < 0)
            return QStringLiteral("no room for a copy of %1: %2").arg(kOptions[file], std::strerror(errno));
    }
    return ReadAgain();
}

QString BrokerFiles::ReadAgain()
{
    std::array<QByteArray, 3> contents;
    for (int file = 0; file < 3; ++file)
        if (!sources_[file].isEmpty())
            if (const QString problem = Read(file, sources_[file], contents[file]); !problem.isEmpty())
                return problem;
    // Runs on the contents just read, before any copy is touched, so a pair it rejects leaves the
    // copies in use as they were.
    if (const QString problem =
            KeyPairProblem("mqtt-key", sources_[2], contents[2], "mqtt-cert", sources_[1], contents[1]);
        !problem.isEmpty())
        return problem;
    // The same descriptors are rewritten, so paths handed out earlier lead to the new contents.
    for (int file = 0; file < 3; ++file)
        if (copies_[file] >= 0 && !Rewrite(copies_[file], contents[file]))
            return QStringLiteral("the copy of %1 could not be written: %2").arg(kOptions[file], std::strerror(errno));
    return {};
}

QString BrokerFiles::PathOf(int file) const
{
    return copies_[file] < 0 ? QString() : QStringLiteral("/proc/self/fd/%1").arg(copies_[file]);
}

}  // namespace quillon

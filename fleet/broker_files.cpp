/*
 * Turns the CA, certificate and key files into one TLS configuration. Take stores the three paths
 * and ReadAgain does the reading, so a reload passes the same checks as the start. Files are
 * checked singly, then certificate and key together, before configuration_ is replaced.
 */
#include "fleet/broker_files.h"

#include "platform/key_pair.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>

namespace quillon {

namespace {

// Indexed by file number, in the order sources_ and contents share: 0 the CA, 1 the certificate, 2
// the key.
constexpr std::array<const char*, 3> kOptions {"--mqtt-ca", "--mqtt-cert", "--mqtt-key"};

QSslKey KeyOf(const QByteArray& pem)
{
    // QSslKey must be told the algorithm and is null when the PEM does not fit it: an EC key fails
    // as RSA, then loads on the second pass.
    for (const QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa, QSsl::Dh})
        if (const QSslKey key(pem, algorithm); !key.isNull())
            return key;
    return {};
}

// What the file holds, or why it cannot be used.
QString Read(int file, const QString& path, QByteArray& content)
{
    QFile source(path);
    if (!source.open(QIODevice::ReadOnly))
        return QStringLiteral("%1 %2 cannot be read: %3").arg(kOptions[file], path, source.errorString());
    content = source.readAll();
    const bool usable = file == 2 ? !KeyOf(content).isNull() : !QSslCertificate::fromData(content, QSsl::Pem).isEmpty();
    if (!usable)
        return QStringLiteral("%1 %2 holds no PEM %3")
            .arg(kOptions[file], path, file == 2 ? "private key" : "certificate");
    return {};
}

}  // namespace

QString BrokerFiles::Take(const QString& ca, const QString& cert, const QString& key)
{
    sources_ = {ca, cert, key};
    return ReadAgain();
}

QString BrokerFiles::ReadAgain()
{
    std::array<QByteArray, 3> contents;
    for (int file = 0; file < 3; ++file)
        if (!sources_[file].isEmpty())
            if (const QString problem = Read(file, sources_[file], contents[file]); !problem.isEmpty())
                return problem;
    if (const QString problem =
            KeyPairProblem("mqtt-key", sources_[2], contents[2], "mqtt-cert", sources_[1], contents[1]);
        !problem.isEmpty())
        return problem;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // This replaces the default CA list rather than adding to it, so a given CA is the only one
    // accepted.
    if (!sources_[0].isEmpty())
        configuration.setCaCertificates(QSslCertificate::fromData(contents[0], QSsl::Pem));
    if (!sources_[1].isEmpty()) {
        configuration.setLocalCertificateChain(QSslCertificate::fromData(contents[1], QSsl::Pem));
        configuration.setPrivateKey(KeyOf(contents[2]));
    }
    configuration_ = configuration;
    return {};
}

}  // namespace quillon

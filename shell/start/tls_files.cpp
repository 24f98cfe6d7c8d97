/*
 * Turns PEM files into two TLS configurations, one for taking connections and one for dialling
 * out. The cheap checks of which files are given and readable come first and need no TLS; parsing,
 * matching the key to the certificate and loading the authorities follow. The first failure
 * returns with the error set and neither configuration filled, and no certificate and no key at
 * all gives neither configuration and no error.
 */
#include "shell/start/tls_files.h"

#include "platform/key_pair.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>

namespace quillon {

namespace {

// The file's bytes, or why they cannot be had.
std::optional<QByteArray> Contents(const QString& path, QString& error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    return file.readAll();
}

}  // namespace

QString TlsFilesProblem(const QString& certificate, const QString& key, const QString& clientCa)
{
    if (certificate.isEmpty() && key.isEmpty())
        return clientCa.isEmpty() ? QString() : QStringLiteral("--tls-client-ca needs --tls-cert and --tls-key");
    if (certificate.isEmpty() || key.isEmpty())
        return QStringLiteral("--tls-cert and --tls-key go together: give both");
    // Runs only when both certificate and key are named, so the client CA is the one path that can
    // still be empty here, and it is skipped.
    for (const auto& [option, path] :
         {std::pair {"tls-cert", certificate}, {"tls-key", key}, {"tls-client-ca", clientCa}}) {
        QString error;
        if (!path.isEmpty() && !Contents(path, error))
            return QStringLiteral("--%1: %2").arg(QLatin1StringView(option), error);
    }
    return {};
}

TlsSetup ReadTlsFiles(const QString& certificate, const QString& key, const QString& clientCa)
{
    TlsSetup setup;
    // A client CA given alone also ends here, without an error; TlsFilesProblem is what reports
    // it.
    if (certificate.isEmpty() && key.isEmpty())
        return setup;
    if (const QString problem = TlsFilesProblem(certificate, key, clientCa); !problem.isEmpty()) {
        setup.error = problem;
        return setup;
    }
    QString error;
    const std::optional<QByteArray> certificateBytes = Contents(certificate, error);
    // The key is read only after the certificate was, so the shared error holds the first failure,
    // and having the key's bytes implies having the certificate's.
    const std::optional<QByteArray> keyBytes = certificateBytes ? Contents(key, error) : std::nullopt;
    if (!keyBytes) {
        setup.error = QStringLiteral("--tls: ") + error;
        return setup;
    }
    const QList<QSslCertificate> chain = QSslCertificate::fromData(*certificateBytes, QSsl::Pem);
    if (chain.isEmpty()) {
        // A certificate no one could read means Qt has no TLS backend.
        setup.error = certificateBytes->contains("-----BEGIN CERTIFICATE-----")
            ? QStringLiteral("TLS is not available: Qt found no TLS backend (install libqt6network6 with OpenSSL 3)")
            : QStringLiteral("--tls-cert: %1 holds no PEM certificate").arg(certificate);
        return setup;
    }
    // A key does not tell its algorithm to this constructor, and a wrong guess gives a null key,
    // so RSA is tried and then EC. No passphrase is passed, which leaves an encrypted key null as
    // well.
    QSslKey privateKey(*keyBytes, QSsl::Rsa, QSsl::Pem);
    if (privateKey.isNull())
        privateKey = QSslKey(*keyBytes, QSsl::Ec, QSsl::Pem);
    if (privateKey.isNull()) {
        setup.error = QStringLiteral("--tls-key: %1 holds no unencrypted PEM private key (RSA or EC)").arg(key);
        return setup;
    }
    setup.error = KeyPairProblem("tls-key", key, *keyBytes, "tls-cert", certificate, *certificateBytes);
    if (!setup.error.isEmpty())
        return setup;
    QList<QSslCertificate> authorities;
    if (!clientCa.isEmpty()) {
        const std::optional<QByteArray> caBytes = Contents(clientCa, error);
        if (!caBytes) {
            setup.error = QStringLiteral("--tls-client-ca: ") + error;
            return setup;
        }
        authorities = QSslCertificate::fromData(*caBytes, QSsl::Pem);
        if (authorities.isEmpty()) {
            setup.error = QStringLiteral("--tls-client-ca: %1 holds no PEM certificate").arg(clientCa);
            return setup;
        }
    }
    QSslConfiguration server = QSslConfiguration::defaultConfiguration();
    server.setLocalCertificateChain(chain);
    server.setPrivateKey(privateKey);
    server.setProtocol(QSsl::TlsV1_2OrLater);
    // Copied once chain, key and protocol are set, so both sides share them; what is set on the
    // server from here on does not reach the client.
    QSslConfiguration client = server;
    if (authorities.isEmpty()) {
        server.setPeerVerifyMode(QSslSocket::VerifyNone);
    } else {
        server.setCaCertificates(authorities);
        server.setPeerVerifyMode(QSslSocket::VerifyPeer);
        client.setCaCertificates(authorities);
    }
    // The dialled side is checked with or without a client CA; without one it keeps the
    // authorities of the default configuration.
    client.setPeerVerifyMode(QSslSocket::VerifyPeer);
    setup.server = server;
    setup.client = client;
    return setup;
}

}  // namespace quillon

#pragma once

#include <QSslConfiguration>
#include <QString>

#include <optional>

namespace quillon {

// TLS as --tls-cert, --tls-key and --tls-client-ca ask for it, read once
// at start: for the connections taken, and for the one dialled.
struct TlsSetup {
    std::optional<QSslConfiguration> server;
    std::optional<QSslConfiguration> client;
    // Why the files cannot be used, in one line; empty when they can.
    QString error;
};

// What is wrong with the files given, found without TLS itself, which
// needs the application to exist: one given without the other, or one that
// cannot be read. Empty when nothing is.
QString TlsFilesProblem(const QString& certificate, const QString& key, const QString& clientCa);

// Nothing when no certificate is given. A client CA makes every client
// present a certificate it signed, and is what the dialled controller's
// certificate is checked against (the system's CAs otherwise).
TlsSetup ReadTlsFiles(const QString& certificate, const QString& key, const QString& clientCa);

}  // namespace quillon

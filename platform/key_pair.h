#pragma once

#include <QByteArray>
#include <QString>

namespace quillon {

// Whether the PEM private key `key` is the one of the first certificate in
// the PEM `certificate`. A pair that does not fit is taken by TLS without
// a word, and every handshake then fails; it must be told at start. True
// when either cannot be read here: that is told by whoever reads them.
bool KeyFitsCertificate(const QByteArray& certificate, const QByteArray& key);

// What to tell when the key at `keyPath`, given with the option `keyOption`
// (without its dashes), does not fit the certificate at `certificatePath`,
// given with `certificateOption`; empty when it fits.
QString KeyPairProblem(const char* keyOption, const QString& keyPath, const QByteArray& key,
                       const char* certificateOption, const QString& certificatePath, const QByteArray& certificate);

}  // namespace quillon

/*
 * Tells whether a PEM private key belongs to a PEM certificate, and words the complaint when it
 * does not. Both byte arrays are wrapped as OpenSSL memory streams, parsed and compared by their
 * public halves; the OpenSSL objects free themselves on every return. Only a pair that was read on
 * both sides and does not match counts as a problem.
 */
#include "platform/key_pair.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

namespace quillon {

namespace {

template <typename T, void (*Free)(T*)>
struct Freed {
    void operator()(T* held) const { Free(held); }
};
using Bio = std::unique_ptr<BIO, Freed<BIO, BIO_free_all>>;
using Certificate = std::unique_ptr<X509, Freed<X509, X509_free>>;
using Key = std::unique_ptr<EVP_PKEY, Freed<EVP_PKEY, EVP_PKEY_free>>;

// The stream reads the caller's bytes in place, so the array must outlive the Bio.
Bio Memory(const QByteArray& bytes)
{
    return Bio(BIO_new_mem_buf(bytes.constData(), int(bytes.size())));
}

// An encrypted key is not asked a passphrase for on the terminal, which a
// service has not: it is simply not read.
int NoPassphrase(char*, int, int, void*)
{
    return 0;
}

}  // namespace

bool KeyFitsCertificate(const QByteArray& certificate, const QByteArray& key)
{
    const Bio certificateBytes = Memory(certificate);
    const Bio keyBytes = Memory(key);
    if (!certificateBytes || !keyBytes)
        return true;
    // Only the first certificate is parsed: in a chain, the key's own must come before its
    // issuers, or a right key is reported as wrong.
    const Certificate read(PEM_read_bio_X509(certificateBytes.get(), nullptr, NoPassphrase, nullptr));
    const Key privateKey(PEM_read_bio_PrivateKey(keyBytes.get(), nullptr, NoPassphrase, nullptr));
    if (!read || !privateKey)
        return true;
    return X509_check_private_key(read.get(), privateKey.get()) == 1;
}

QString KeyPairProblem(const char* keyOption, const QString& keyPath, const QByteArray& key,
                       const char* certificateOption, const QString& certificatePath, const QByteArray& certificate)
{
    if (KeyFitsCertificate(certificate, key))
        return {};
    // All values go in by one arg call, so a path that itself holds "%3" is not filled in again.
    return QStringLiteral("--%1: %2 is not the private key of --%3 %4, and every handshake would fail: give the key "
                          "the certificate was made for")
        .arg(QLatin1StringView(keyOption), keyPath, QLatin1StringView(certificateOption), certificatePath);
}

}  // namespace quillon

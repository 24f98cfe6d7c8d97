/*
 * Makes the keys and certificates by running openssl once or twice for each. The two authorities
 * are made first because Sign needs their key and certificate files. The chain of && stops at the
 * first failure, so made_ is true only when the whole set exists.
 */
#include "tests/support/test_certificates.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

namespace quillon::test {

TestCertificates::TestCertificates()
{
    made_ = Run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", Key("ca"), "-out", Ca(), "-days", "2",
                 "-subj", "/CN=Quillon test CA"})
        && Run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", Key("other-ca"), "-out",
                Certificate("other-ca"), "-days", "2", "-subj", "/CN=Another CA"})
        && Sign("quillon", Ca()) && Sign("plc-good", Ca()) && Sign("plc-other", Ca())
        && Sign("stranger", Certificate("other-ca")) && Sign("broker", Ca(), "IP:127.0.0.1,DNS:localhost");
}

bool TestCertificates::Sign(const QString& name, const QString& ca, const QString& alternativeNames)
{
    const QString request = folder_.filePath(name + QStringLiteral(".csr"));
    // Whatever is not Ca() is signed with the second authority's key, so a third authority would
    // need its own case here.
    const QString caKey = ca == Ca() ? Key("ca") : Key("other-ca");
    QStringList sign {
        "x509",  "-req", "-in", request, "-CA", ca, "-CAkey", caKey, "-CAcreateserial", "-out", Certificate(name),
        "-days", "2"};
    // The names go to openssl through an extensions file. It is closed at the end of this block,
    // which writes it out before the signing run reads it.
    if (!alternativeNames.isEmpty()) {
        QFile extensions(folder_.filePath(name + QStringLiteral(".ext")));
        if (!extensions.open(QIODevice::WriteOnly)
            || extensions.write(("subjectAltName=" + alternativeNames + '\n').toUtf8()) < 0)
            return false;
        sign << "-extfile" << extensions.fileName();
    }
    // The request has to exist before it can be signed, hence this order.
    return Run({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", Key(name), "-out", request, "-subj", "/CN=" + name})
        && Run(sign);
}

bool TestCertificates::Run(const QStringList& arguments)
{
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), arguments);
    const bool ended = openssl.waitForFinished(30000);
    EXPECT_TRUE(ended && openssl.exitCode() == 0)
        << "openssl " << arguments.join(u' ').toStdString() << ": " << openssl.readAllStandardError().toStdString();
    return ended && openssl.exitCode() == 0;
}

}  // namespace quillon::test

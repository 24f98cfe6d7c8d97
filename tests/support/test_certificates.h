#pragma once

#include <QString>
#include <QTemporaryDir>

namespace quillon::test {

// A certificate authority of the test's own and certificates it signed,
// made with Debian's openssl in a folder that goes with the object: the
// bridge's ("quillon"), clients' by common name, and an MQTT broker's
// ("broker", for 127.0.0.1 and localhost). Another CA signs "stranger".
class TestCertificates {
public:
    TestCertificates();

    bool Made() const { return made_; }
    QString Ca() const { return folder_.filePath(QStringLiteral("ca.pem")); }
    QString Certificate(const QString& name) const { return folder_.filePath(name + QStringLiteral(".pem")); }
    QString Key(const QString& name) const { return folder_.filePath(name + QStringLiteral(".key")); }

private:
    bool Run(const QStringList& arguments);
    bool Sign(const QString& name, const QString& ca, const QString& alternativeNames = {});

    QTemporaryDir folder_;
    bool made_ = false;
};

}  // namespace quillon::test

/*
 * Checks the options for reaching an MQTT broker and turns them into the client's settings.
 * CheckBrokerOptions stops at the first problem and returns it as one line; it tests the
 * combinations of options before it opens any file. It also stores the user and password read from
 * the credentials file, which BrokerSettings copies later, so the check has to run first.
 */
#include "shell/start/broker_options.h"

#include "platform/key_pair.h"

#include <QFile>

namespace quillon {

namespace {

// A file the TLS library could not use: unreadable, or holding no PEM
// block at all (the library would only fail at every connect, unseen).
QString NotPem(const char* option, const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("--%1: %2: %3").arg(QLatin1StringView(option), path, file.errorString());
    // Looks at no more than the first 1,048,576 bytes, and only for the marker that begins a PEM
    // block; whether the block is valid is not decided here.
    if (!file.read(1 << 20).contains("-----BEGIN "))
        return QStringLiteral("--%1: %2 holds no PEM certificate or key").arg(QLatin1StringView(option), path);
    return {};
}

}  // namespace

QString CheckBrokerOptions(StartOptions& options)
{
    if (!options.forget.isEmpty() && options.fleet.isEmpty())
        return QStringLiteral("--forget clears an instance from --fleet's list: give --fleet URL");
    if (!options.forget.isEmpty() && options.watch)
        return QStringLiteral("--forget and --watch go one at a time: forget first, then watch");
    BrokerOptions& broker = options.broker;
    // The fleet's URL takes precedence over --mqtt, and the checks below apply to whichever was
    // picked.
    const QString url = options.fleet.isEmpty() ? broker.url : options.fleet;
    if (url.isEmpty()) {
        if (broker.events)
            return QStringLiteral("--mqtt-events publishes on the broker: give --mqtt URL");
        if (!broker.ca.isEmpty() || !broker.cert.isEmpty() || !broker.key.isEmpty() || !broker.credentials.isEmpty())
            return QStringLiteral("--mqtt-ca, --mqtt-cert, --mqtt-key and --mqtt-credentials are for a broker: "
                                  "give --mqtt URL or --fleet URL");
        return {};
    }
    // The result is dereferenced directly, so a URL that is not empty must be one that Parse
    // accepts.
    const bool tls = BrokerAddress::Parse(url)->tls;
    if (!tls && (!broker.ca.isEmpty() || !broker.cert.isEmpty() || !broker.key.isEmpty()))
        return QStringLiteral("--mqtt-ca, --mqtt-cert and --mqtt-key are for TLS: give the broker as mqtts://%1")
            .arg(url.section(QStringLiteral("://"), 1));
    // True when exactly one of the two is given; the pair check further down relies on this to
    // test only the certificate.
    if (broker.cert.isEmpty() != broker.key.isEmpty())
        return QStringLiteral("--mqtt-cert and --mqtt-key go together: give both");
    for (const auto& [option, path] :
         {std::pair {"mqtt-ca", broker.ca}, {"mqtt-cert", broker.cert}, {"mqtt-key", broker.key}}) {
        if (!path.isEmpty()) {
            if (const QString problem = NotPem(option, path); !problem.isEmpty())
                return problem;
        }
    }
    if (!broker.cert.isEmpty()) {
        QFile certificate(broker.cert);
        QFile key(broker.key);
        if (certificate.open(QIODevice::ReadOnly) && key.open(QIODevice::ReadOnly)) {
            // Two files that each hold PEM can still belong to different pairs, so their contents
            // are compared as well.
            if (const QString problem = KeyPairProblem("mqtt-key", broker.key, key.readAll(), "mqtt-cert", broker.cert,
                                                       certificate.readAll());
                !problem.isEmpty())
                return problem;
        }
    }
    if (!broker.credentials.isEmpty()) {
        QFile file(broker.credentials);
        if (!file.open(QIODevice::ReadOnly))
            return QStringLiteral("--mqtt-credentials: %1: %2").arg(broker.credentials, file.errorString());
        const QString line = QString::fromUtf8(file.readLine()).remove(u'\r').remove(u'\n');
        const qsizetype colon = line.indexOf(u':');
        // Covers both a missing colon (-1) and an empty user name (0). Only the first colon
        // separates, so "bridge:a:b" gives the user "bridge" and the password "a:b", and "bridge:"
        // gives an empty password.
        if (colon <= 0)
            return QStringLiteral("--mqtt-credentials: %1 does not start with a line USER:PASSWORD")
                .arg(broker.credentials);
        broker.user = line.left(colon);
        broker.password = line.mid(colon + 1);
    }
    return {};
}

// As in the check, `url` must be one that Parse accepts. Options that were not given are passed on
// as empty strings.
MqttSettings BrokerSettings(const BrokerOptions& broker, const QString& url, const QString& clientId)
{
    return {.broker = *BrokerAddress::Parse(url),
            .caFile = broker.ca,
            .certFile = broker.cert,
            .keyFile = broker.key,
            .user = broker.user,
            .password = broker.password,
            .clientId = clientId};
}

}  // namespace quillon

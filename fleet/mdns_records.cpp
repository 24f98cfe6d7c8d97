/*
 * Translates between the facts of a running instance and the DNS-SD services that announce it.
 * AnnouncedServices builds the services for the UDP and TCP listeners, with their TXT entries
 * written through InstanceRecords and Add; StatusFromRecords goes the other way, from a TXT to a
 * JSON status. Both directions must agree on the keys, so one renamed in the writer has to be
 * renamed in the reader.
 */
#include "fleet/mdns_records.h"

#include <QHash>

namespace quillon {

namespace {

// A TXT string holds at most 255 bytes.
constexpr qsizetype kMostTxtBytes = 255;

void Add(QList<QByteArray>& txt, const char* key, const QString& value)
{
    if (value.isEmpty())
        return;
    QByteArray entry = QByteArray(key) + '=' + value.toUtf8();
    if (entry.size() > kMostTxtBytes) {
        // Cut before the last character where the bound falls inside it.
        qsizetype start = kMostTxtBytes;
        // Bytes of the form 10xxxxxx continue a UTF-8 character. If one spans bytes 254 to 256,
        // start steps back from 255 to 254 and the entry keeps its first 254 bytes, without the
        // split character.
        while (start > 0 && (uchar(entry[start]) & 0xc0) == 0x80)
            --start;
        entry.truncate(start);
    }
    txt.append(entry);
}

QList<QByteArray> InstanceRecords(const AnnouncedFacts& facts, const QString& protocol, int port)
{
    QList<QByteArray> txt {"txtvers=1", "provider=quillon"};
    Add(txt, "name", facts.name);
    Add(txt, "host", facts.host);
    Add(txt, "protocol", protocol);
    // The port of the service being described, while udp and tcp below name the instance's
    // listeners whichever service carries them.
    Add(txt, "port", QString::number(port));
    Add(txt, "dialect", facts.dialect);
    Add(txt, "line", facts.line);
    Add(txt, "device", facts.device);
    if (facts.udpPort >= 0)
        Add(txt, "udp", QString::number(facts.udpPort));
    if (facts.tcpPort >= 0)
        Add(txt, "tcp", QString::number(facts.tcpPort));
    // The keys ser2net gives its ports, which serial discovery reads.
    Add(txt, "devicetype", facts.vendorId.isEmpty() ? QStringLiteral("serial") : QStringLiteral("serialusb"));
    Add(txt, "idVendor", facts.vendorId);
    Add(txt, "idProduct", facts.productId);
    Add(txt, "serial", facts.serialNumber);
    Add(txt, "manufacturer", facts.manufacturer);
    Add(txt, "product", facts.product);
    return txt;
}

}  // namespace

QList<AnnouncedService> AnnouncedServices(const AnnouncedFacts& facts)
{
    QList<AnnouncedService> services;
    // Neither -1, for no listener, nor 0, which no client can connect to, gives a service.
    if (facts.udpPort > 0)
        services.append({kDatagramType, quint16(facts.udpPort), InstanceRecords(facts, "udp", facts.udpPort)});
    if (facts.tcpPort > 0) {
        const QString protocol = facts.rfc2217 ? QStringLiteral("rfc2217") : QStringLiteral("tcp");
        QList<QByteArray> txt = InstanceRecords(facts, protocol, facts.tcpPort);
        // Added here and not in InstanceRecords, so that the UDP and Modbus services do not carry
        // it.
        Add(txt, "gensiostack", facts.rfc2217 ? QStringLiteral("telnet(rfc2217),tcp") : QStringLiteral("tcp"));
        services.append({facts.tcpType.toUtf8(), quint16(facts.tcpPort), txt});
        if (facts.dialect == u"modbus-tcp")
            services.append(
                {kModbusTcpType, quint16(facts.tcpPort), InstanceRecords(facts, "modbus-tcp", facts.tcpPort)});
    }
    return services;
}

QJsonObject StatusFromRecords(const QList<QByteArray>& txt)
{
    QHash<QByteArray, QString> said;
    for (const QByteArray& entry : txt) {
        const qsizetype equals = entry.indexOf('=');
        // Skips entries with no "=" or no key. Only the first "=" splits, so "name=a=b" gives
        // "a=b"; keys are lowered because DNS-SD ignores their case.
        if (equals > 0)
            said.insert(entry.first(equals).toLower(), QString::fromUtf8(entry.sliced(equals + 1)));
    }
    if (said.value("provider") != u"quillon" || said.value("name").isEmpty())
        return {};
    // The status takes its protocol from the dialect key: the TXT's own protocol key names the
    // transport of one service, such as "udp" or "rfc2217".
    QJsonObject status {{"name", said.value("name")},
                        {"host", said.value("host")},
                        {"protocol", said.value("dialect")},
                        {"line", QJsonObject {{"state", said.value("line")}, {"port", said.value("device")}}}};
    bool number = false;
    // toInt sets number on each call, and a missing key reads as an empty string, which fails. So
    // "udp=7777" adds {"port": 7777} under udp, and no key adds nothing.
    if (const int udp = said.value("udp").toInt(&number); number)
        status.insert("udp", QJsonObject {{"port", udp}});
    if (const int tcp = said.value("tcp").toInt(&number); number)
        status.insert("tcp", QJsonObject {{"port", tcp}});
    return status;
}

}  // namespace quillon

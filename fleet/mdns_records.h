#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace quillon {

// The DNS-SD types an instance is announced under, each one clients
// already browse for where there is one:
// - a TCP port speaking a byte stream or RFC 2217, as ser2net announces
//   its ports (and as openHAB's and Home Assistant's serial discovery find
//   them): its TXT's gensiostack says which;
inline constexpr const char* kStreamType = "_iostream._tcp";
// - Modbus TCP, under IANA's service name for port 502, "mbap";
inline constexpr const char* kModbusTcpType = "_mbap._tcp";
// - the UDP port: no type is in use for a serial line over datagrams, so
//   one of our own.
inline constexpr const char* kDatagramType = "_quillon._udp";

// What an announcement says of a running instance.
struct AnnouncedFacts {
    QString name;  // the instance's own (--name)
    QString host;
    QString dialect;  // bang, lines, modbus-tcp...
    QString line;  // 9600 8N1
    QString device;  // the serial port, as opened
    int udpPort = -1;  // -1: none
    int tcpPort = -1;
    bool rfc2217 = false;
    QString tcpType = QString::fromLatin1(kStreamType);  // --mdns-type
    // The USB adapter's, where the port is one; empty otherwise.
    QString vendorId;  // 0403, four hex digits
    QString productId;
    QString serialNumber;
    QString manufacturer;
    QString product;
};

struct AnnouncedService {
    QByteArray type;
    quint16 port = 0;
    QList<QByteArray> txt;  // key=value
};

// One service for each listener: the UDP port, the TCP port (under
// `tcpType`), and the TCP port again under Modbus TCP's type when that is
// the dialect. Every one carries the whole instance's TXT, so that any one
// a client finds tells all.
QList<AnnouncedService> AnnouncedServices(const AnnouncedFacts& facts);

// What one announced service's TXT tells of its instance, in the form a
// status on the broker has (name, host, udp, tcp, protocol, line); empty
// when the service is not a Quillon's.
QJsonObject StatusFromRecords(const QList<QByteArray>& txt);

}  // namespace quillon

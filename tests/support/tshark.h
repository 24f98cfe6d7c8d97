#pragma once

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace quillon::test {

// The packets of a capture file as tshark reads it: one row per packet, one
// entry per field asked for (empty where the packet has none). Fails the
// test when tshark cannot read the file. Standard strings, so that a
// failure prints them.
using CapturedRow = std::vector<std::string>;
std::vector<CapturedRow> CapturedFields(const QString& path, const QStringList& fields);

// Fields that say where a packet went and what it held.
inline const QStringList kPacketFields {
    QStringLiteral("frame.interface_name"),      QStringLiteral("frame.p2p_dir"),
    QStringLiteral("exported_pdu.ipv4_src"),     QStringLiteral("exported_pdu.src_port"),
    QStringLiteral("exported_pdu.ipv4_dst"),     QStringLiteral("exported_pdu.dst_port"),
    QStringLiteral("exported_pdu.exported_pdu"), QStringLiteral("frame.comment"),
};

}  // namespace quillon::test

#pragma once

#include "forwarding/peer.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace quillon {

// A network: an address and the number of leading bits that count, in
// IPv6's form. An IPv4 network is held as IPv6 maps it, its prefix 96 bits
// longer, so that it holds the IPv4 peers a socket of both families gives.
struct Subnet {
    Peer::Address network {};
    int prefix = 128;

    bool Contains(const Peer::Address& address) const;
    bool operator==(const Subnet&) const = default;
    // Whether the network is IPv4's, given in IPv4's form or as IPv6 maps
    // it.
    bool IsIpv4() const { return prefix >= 96 && Peer::IsMapped(network); }
    // "10.0.0.0/8", "2001:db8::/32"; a single address without its prefix.
    QString ToString() const;

    // "a.b.c.d", "a.b.c.d/p", an IPv6 address or an IPv6 address/p (no
    // zone); nothing when the text is none of these. The IPv6 form of an
    // IPv4 network (::ffff:a.b.c.d) is taken as written: the caller says
    // whether to take it.
    static std::optional<Subnet> Parse(const QString& text);
};

// The controllers that may send commands: everyone while the list is empty.
// Besides addresses it may hold names: the common names of the
// certificates controllers present on a TLS connection.
class AllowList {
public:
    AllowList() = default;
    explicit AllowList(QList<Subnet> subnets, QStringList names = {})
        : subnets_(std::move(subnets)), names_(std::move(names))
    {
    }

    bool Admits(const Peer::Address& address) const;
    // A connection whose certificate, if any, names `name`.
    bool AdmitsConnection(const Peer::Address& address, const QString& name) const;
    // Whether a connection's name may still let it in once its handshake
    // is done.
    bool HasNames() const { return !names_.isEmpty(); }
    const QList<Subnet>& Subnets() const { return subnets_; }
    const QStringList& Names() const { return names_; }

private:
    bool IsEmpty() const { return subnets_.isEmpty() && names_.isEmpty(); }

    QList<Subnet> subnets_;
    QStringList names_;
};

}  // namespace quillon

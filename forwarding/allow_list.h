#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace quillon {

// An IPv4 network: an address and the number of leading bits that count.
struct Subnet {
    std::uint32_t network = 0;
    int prefix = 32;

    bool Contains(std::uint32_t address) const;
    bool operator==(const Subnet&) const = default;
    // "10.0.0.0/8"; a single address without its "/32".
    QString ToString() const;

    // "a.b.c.d" or "a.b.c.d/p"; nothing when the text is neither.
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

    bool Admits(std::uint32_t address) const;
    // A connection whose certificate, if any, names `name`.
    bool AdmitsConnection(std::uint32_t address, const QString& name) const;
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

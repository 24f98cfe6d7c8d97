#pragma once

#include <QList>
#include <QString>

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
class AllowList {
public:
    AllowList() = default;
    explicit AllowList(QList<Subnet> subnets) : subnets_(std::move(subnets)) {}

    bool Admits(std::uint32_t address) const;
    const QList<Subnet>& Subnets() const { return subnets_; }

private:
    QList<Subnet> subnets_;
};

}  // namespace quillon

/*
 * Checks which address the window offers the user, by feeding LocalAddressText a source made of
 * three functions: host name, name lookup and interface list. Each table row supplies canned
 * results for these, so the outcome does not depend on the network of the machine. A last test
 * runs the real system source and can check only the form of the result.
 */
#include "shell/window/local_address.h"

#include <gtest/gtest.h>

namespace quillon::test {
namespace {

struct AddressCase {
    const char* name;
    std::optional<QString> hostName;
    // No value stands for a failed lookup, an empty list for a lookup that found nothing; both
    // must show the error text.
    std::optional<QStringList> resolved;
    QStringList interfaces;
    QString shown;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name instead of
// its raw bytes.
void PrintTo(const AddressCase& row, std::ostream* out)
{
    *out << row.name;
}

QList<QHostAddress> Addresses(const QStringList& texts)
{
    QList<QHostAddress> addresses;
    for (const QString& text : texts)
        addresses.append(QHostAddress(text));
    return addresses;
}

class LocalAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(LocalAddress, AddressLineShowsTheLastUsefulAddress)
{
    const AddressCase& row = GetParam();
    const LocalAddressSource source {
        [&] { return row.hostName; },
        [&](const QString&) -> std::optional<QList<QHostAddress>> {
            if (!row.resolved)
                return std::nullopt;
            return Addresses(*row.resolved);
        },
        [&] { return Addresses(row.interfaces); },
    };
    EXPECT_EQ(LocalAddressText(source), row.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Resolvers, LocalAddress,
    ::testing::Values(
        AddressCase {"LastOfTheList", "bench", QStringList {"192.168.1.10", "10.0.0.7"}, {"172.16.0.3"}, "10.0.0.7"},
        AddressCase {"NoHostName", std::nullopt, QStringList {"10.0.0.7"}, {}, "WinSock ERR"},
        AddressCase {"NameDoesNotResolve", "bench", std::nullopt, {"10.0.0.7"}, "WinSock ERR"},
        AddressCase {"EmptyList", "bench", QStringList {}, {"10.0.0.7"}, "WinSock ERR"},
        AddressCase {"LoopbackOnlyUsesInterfaces",
                     "bench",
                     QStringList {"127.0.1.1"},
                     {"127.0.0.1", "192.168.1.10", "10.0.0.7"},
                     "10.0.0.7"},
        AddressCase {"LoopbackAndNoOtherInterface", "bench", QStringList {"127.0.1.1"}, {"127.0.0.1"}, "127.0.1.1"},
        AddressCase {"LoopbackFirstIsKeptWhenARealOneFollows",
                     "bench",
                     QStringList {"127.0.1.1", "10.0.0.7"},
                     {"172.16.0.3"},
                     "10.0.0.7"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(LocalAddressOnThisMachine, IsAnIpv4AddressOrTheErrorText)
{
    const QString shown = LocalAddressText(SystemAddressSource());
    QHostAddress parsed;
    // The protocol is read only after setAddress has accepted the text.
    EXPECT_TRUE(shown == QStringLiteral("WinSock ERR")
                || (parsed.setAddress(shown) && parsed.protocol() == QAbstractSocket::IPv4Protocol))
        << shown.toStdString();
}

}  // namespace
}  // namespace quillon::test

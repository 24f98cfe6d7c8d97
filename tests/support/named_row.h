#pragma once

#include <concepts>
#include <ostream>

namespace quillon::test {

// A row of a table of cases, printed by its name when a case fails.
struct NamedRow {
    const char* name;
};

template <typename Row>
requires std::derived_from<Row, NamedRow>
void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.name;
}

// The row's name as the name of its test case.
inline constexpr auto kRowName = [](const auto& info) { return std::string(info.param.name); };

}  // namespace quillon::test

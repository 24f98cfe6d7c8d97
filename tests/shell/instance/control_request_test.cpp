// What the control socket takes as a client's request, and what it leaves
// for the attached monitor that follows.
#include "shell/instance/control_request.h"
#include "tests/support/named_row.h"

#include <gtest/gtest.h>

namespace quillon::test {
namespace {

// When whole is false, more bytes must come before there is a request, and the row's line and
// consumed are not compared.
struct RequestRow : NamedRow {
    QByteArray received;
    bool whole;
    QByteArray line;
    qsizetype consumed;
};

class ControlRequestRows : public ::testing::TestWithParam<RequestRow> {};

TEST_P(ControlRequestRows, IsTheFirstLineOrTheFirstBytesOnceWhole)
{
    const RequestRow& row = GetParam();
    const std::optional<ControlRequest> request = ControlRequestIn(row.received);
    ASSERT_EQ(request.has_value(), row.whole);
    // Without a request the optional is empty and must not be dereferenced below.
    if (!row.whole)
        return;
    EXPECT_EQ(request->line, row.line);
    EXPECT_EQ(request->consumed, row.consumed);
}

// Consumed counts the raw bytes, trimmed ones included: two blanks, 11 characters, \r and \n make
// 15. After attach\n, 7 bytes are consumed and CONSOLE\r stays. At the limit, 254 bytes without a
// line end still wait, while 300 are cut to 255.
INSTANTIATE_TEST_SUITE_P(
    Rows, ControlRequestRows,
    ::testing::Values(RequestRow {{"NotYetALine"}, "stat", false, {}, 0},
                      RequestRow {{"Status"}, "status\n", true, "status", 7},
                      RequestRow {{"BlanksAndCarriageReturnGo"}, "  status json\r\n", true, "status json", 15},
                      RequestRow {{"WhatFollowsIsLeft"}, "attach\nCONSOLE\r", true, "attach", 7},
                      RequestRow {{"JustUnderTheLimitWaits"}, QByteArray(254, 'x'), false, {}, 0},
                      RequestRow {{"TheLimitWithoutALine"}, QByteArray(300, 'x'), true, QByteArray(255, 'x'), 255},
                      RequestRow {
                          {"ALineEndPastTheLimit"}, QByteArray(260, 'x') + '\n', true, QByteArray(255, 'x'), 255}),
    kRowName);

}  // namespace
}  // namespace quillon::test

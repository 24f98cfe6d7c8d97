/*
 * Checks that a serial port error is judged from three facts together: Qt's error kind, the
 * system's error number and whether the line hung up. Each table row becomes one test, which
 * compares the whole verdict.
 */
#include "platform/port_errors.h"
#include "tests/support/named_row.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace quillon::test {
namespace {

struct ErrorCase : NamedRow {
    QSerialPort::SerialPortError error;
    int systemError;
    bool hungUp;
    PortErrorVerdict verdict;
};

class PortErrorJudgement : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(PortErrorJudgement, OnlyALineThatReallyFailedCountsAsLost)
{
    const ErrorCase& row = GetParam();
    EXPECT_EQ(JudgePortError(row.error, row.systemError, row.hungUp), row.verdict);
}

// The same read error with EAGAIN appears twice: without a hang-up it gives the empty verdict,
// with one it gives true and EIO, not the EAGAIN passed in.
INSTANTIATE_TEST_SUITE_P(
    Errors, PortErrorJudgement,
    ::testing::Values(ErrorCase {{"ReadFoundDataAlreadyTaken"}, QSerialPort::ReadError, EAGAIN, false, {}},
                      ErrorCase {{"InterruptedRead"}, QSerialPort::ReadError, EINTR, false, {}},
                      ErrorCase {{"WriteDriverBusy"}, QSerialPort::WriteError, EWOULDBLOCK, false, {}},
                      ErrorCase {{"HungUpReadsAsEndOfFile"}, QSerialPort::ReadError, EAGAIN, true, {true, EIO}},
                      ErrorCase {{"DeviceRemoved"}, QSerialPort::ResourceError, EIO, false, {true, EIO}},
                      ErrorCase {{"WriteRefused"}, QSerialPort::WriteError, ENXIO, false, {true, ENXIO}},
                      ErrorCase {{"NotAFailureOfTheLine"}, QSerialPort::TimeoutError, ETIMEDOUT, false, {}}),
    kRowName);

}  // namespace
}  // namespace quillon::test

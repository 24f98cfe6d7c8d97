#pragma once

#include "tests/support/headless_quillon.h"
#include "tests/support/udp_client.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace quillon::test {

// A test of the built program run headless: a UDP port of its own and a
// controller on loopback.
class HeadlessProgramTest : public ::testing::Test {
protected:
    // --headless on `device` at the test's UDP port, then `more`.
    QStringList Arguments(const QString& device, const QStringList& more = {}) const
    {
        return QStringList {"--headless", "--port", device, "--udp-port", QString::number(port)} + more;
    }

    const quint16 port = FreeUdpPort();
    UdpClient controller;
};

}  // namespace quillon::test

// The client's side of a remote serial port, against a server's bytes
// written out by hand: what it negotiates, when and which settings it
// sends, data both ways, and what it tells.
#include "forwarding/com_port_client.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace quillon::test {
namespace {

using namespace telnet;
using namespace com_port;

QByteArray Negotiation(quint8 verb, quint8 option)
{
    QByteArray out;
    AppendNegotiation(out, verb, option);
    return out;
}

QByteArray Sub(QByteArrayView payload)
{
    QByteArray out;
    AppendSubnegotiation(out, kComPort, payload);
    return out;
}

class RemotePortClient : public ::testing::Test {
protected:
    QByteArray TakeSent() { return std::exchange(sent, {}); }

    QByteArray sent;
    QByteArray data;
    QStringList told;
    std::vector<bool> suspended;
    ComPortClient client {{.send = [this](QByteArrayView bytes) { sent += bytes; },
                           .data = [this](QByteArrayView bytes) { data += bytes; },
                           .told = [this](const QString& what) { told.append(what); },
                           .suspend = [this](bool on) { suspended.push_back(on); }}};
    RemoteLineSettings settings {
        .baudRate = 19200, .dataSize = 8, .parity = kParityNone, .stopSize = kStopTwo, .flow = kFlowHardware};
};

// Settings wait for the server's DO COM-PORT-OPTION, then all go at once;
// later only what changed goes, and nothing when nothing did.
TEST_F(RemotePortClient, SettingsGoOnceTheServerAgreesThenOnlyWhatChanged)
{
    client.Start(settings);
    EXPECT_EQ(TakeSent(),
              Negotiation(kWill, kBinary) + Negotiation(kWill, kSuppressGoAhead) + Negotiation(kWill, kComPort)
                  + Negotiation(kDo, kBinary) + Negotiation(kDo, kSuppressGoAhead));
    client.Apply(settings);
    EXPECT_TRUE(TakeSent().isEmpty()) << "settings went before the server took COM-PORT-OPTION";

    // Agreeing to what was offered draws no answer; the server's own offer
    // of COM-PORT-OPTION is taken.
    client.FromServer(Negotiation(kDo, kBinary) + Negotiation(kWill, kComPort) + Negotiation(kDo, kComPort));
    EXPECT_EQ(TakeSent(),
              Negotiation(kDo, kComPort) + Sub(QByteArray::fromHex("0100004b00")) + Sub("\x02\x08") + Sub("\x03\x01")
                  + Sub("\x04\x02") + Sub("\x05\x03"));
    EXPECT_TRUE(client.SettingsPass());

    settings.baudRate = 115200;
    client.Apply(settings);
    EXPECT_EQ(TakeSent(), Sub(QByteArray::fromHex("010001c200")));
    client.Apply(settings);
    EXPECT_TRUE(TakeSent().isEmpty());
    settings.flow = kFlowNone;
    settings.stopSize = kStopOne;
    client.Apply(settings);
    EXPECT_EQ(TakeSent(), Sub("\x04\x01") + Sub("\x05\x01"));
    EXPECT_TRUE(told.isEmpty()) << told.join(u'\n').toStdString();
}

// Data both ways: 0xFF doubled toward the server and made single again
// from it, with the server's commands taken out wherever they fall.
TEST_F(RemotePortClient, DataPassesBothWaysWithIacDoubled)
{
    client.Start(settings);
    TakeSent();
    client.FromProgram(QByteArray::fromHex("00ff41ffff"));
    EXPECT_EQ(TakeSent(), QByteArray::fromHex("00ffff41ffffffff"));

    const QByteArray stream = QByteArray::fromHex("41ffff") + Sub(QByteArray::fromHex("6a10")) + "B"
        + Negotiation(kWill, kSuppressGoAhead) + QByteArray::fromHex("fff1") + "C";
    for (const char byte : stream)
        client.FromServer(QByteArrayView(&byte, 1));
    EXPECT_EQ(data, QByteArray::fromHex("41ff") + "BC");
}

// What the server does not take, or takes otherwise, is told once, in
// words; options it offers that are not ours are refused; its flow
// control of the client is passed on.
TEST_F(RemotePortClient, RefusalsAndOtherValuesAreTold)
{
    client.Start(settings);
    client.FromServer(Negotiation(kDo, kComPort));
    TakeSent();
    client.FromServer(Sub(QByteArray::fromHex("65000025 80")) + Sub("\x68\x02"));
    ASSERT_EQ(told.size(), 1) << told.join(u'\n').toStdString();
    EXPECT_EQ(told.front(), QStringLiteral("the remote line is at 9600 baud, not the 19200 asked"));
    told.clear();
    client.FromServer(Sub(QByteArray::fromHex("6503")));
    EXPECT_TRUE(told.isEmpty()) << "the flow's own reply was taken for another: " << told.join(u'\n').toStdString();

    client.FromServer(Negotiation(kDo, 24) + Negotiation(kWill, 1));
    EXPECT_EQ(TakeSent(), Negotiation(kWont, 24) + Negotiation(kDont, 1));

    client.FromServer(Sub("\x6c") + Sub("\x6d"));
    EXPECT_EQ(suspended, (std::vector<bool> {true, false}));

    for (int i = 0; i < 2; ++i)
        client.FromServer(Negotiation(kDont, kComPort));
    EXPECT_EQ(told,
              QStringList {QStringLiteral("the remote refused RFC 2217's COM-PORT-OPTION: bytes pass, settings "
                                          "do not")});
    EXPECT_FALSE(client.SettingsPass());
    TakeSent();
    settings.baudRate = 300;
    client.Apply(settings);
    EXPECT_TRUE(TakeSent().isEmpty());
}

}  // namespace
}  // namespace quillon::test

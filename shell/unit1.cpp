#include "shell/unit1.h"

#include "platform/failure_report.h"
#include "shell/label_text.h"

#include <QCloseEvent>

#include <utility>

namespace quillon {

TForm1* Form1 = nullptr;

namespace {

// Labels keep their left edge and take the size of their text.
void SetCaption(QLabel& label, const QString& text)
{
    label.setText(text);
    label.adjustSize();
}

}  // namespace

TForm1::TForm1(StartupDialogs& dialogs, LocalAddressSource addresses, int udpPort, QWidget* parent)
    : QWidget(parent),
      dialogs_(dialogs),
      addresses_(std::move(addresses)),
      udpPort_(udpPort),
      forwarding_(ComPort1, NMUDP1, *this)
{
    BuildLayout();
    labelRefresh_.setSingleShot(true);
    labelRefresh_.setInterval(kLabelRefreshMs);
    connect(&labelRefresh_, &QTimer::timeout, this, &TForm1::RefreshLabels);
    NMUDP1.OnDataReceived = [this](int NumberBytes, const QString& FromIP, int Port) {
        forwarding_.NMUDP1DataReceived(NumberBytes, FromIP, Port);
    };
    ComPort1.OnRxChar = [this](int Count) { forwarding_.ComPort1RxChar(Count); };
}

TForm1::~TForm1()
{
    StopEventDelivery();
}

void TForm1::FormCreate()
{
    RunGuarded([this] {
        setWindowTitle(QStringLiteral("Quillon V1.0"));
        NMUDP1.SetLocalPort(udpPort_);
        SetCaption(*lblIp, QStringLiteral("IP:") + GetLocalIP(addresses_) + QStringLiteral("  PORT: ")
                               + QString::number(NMUDP1.BoundPort()));
        dialogs_.ShowSetupDialog(ComPort1);
        try {
            ComPort1.Open();
        } catch (...) {
            dialogs_.ShowMessage(QStringLiteral("Не могу открыть порт!!!"));
        }
    });
}

// Laying out and painting a label costs far more than forwarding a command
// and its answer, so the lines take the latest texts a moment later instead
// of on every message; no one reads faster than they change.
void TForm1::ShowCommand(const QByteArray& command)
{
    shownCommand_ = command;
    if (!labelRefresh_.isActive())
        labelRefresh_.start();
}

void TForm1::ShowAnswer(const QByteArray& answer)
{
    shownAnswer_ = answer;
    if (!labelRefresh_.isActive())
        labelRefresh_.start();
}

void TForm1::RefreshLabels()
{
    if (shownCommand_)
        SetCaption(*lblCom, LabelText(*std::exchange(shownCommand_, std::nullopt)));
    if (shownAnswer_)
        SetCaption(*lblAns, LabelText(*std::exchange(shownAnswer_, std::nullopt)));
}

// Once closing has begun no handler may run: serial events stop first, then
// datagrams.
void TForm1::StopEventDelivery()
{
    ComPort1.OnRxChar = nullptr;
    ComPort1.Close();
    NMUDP1.OnDataReceived = nullptr;
    labelRefresh_.stop();
}

void TForm1::closeEvent(QCloseEvent* event)
{
    StopEventDelivery();
    event->accept();
    emit Closed();
}

}  // namespace quillon

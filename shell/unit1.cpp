#include "shell/unit1.h"

#include "forwarding/command_text.h"
#include "forwarding/failures.h"
#include "shell/bridge_start.h"
#include "shell/label_text.h"
#include "shell/open_failure_advice.h"
#include "shell/traffic_monitor.h"

#include <QAction>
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

TForm1::TForm1(StartupDialogs& dialogs, LocalAddressSource addresses, TApplication& application, StartOptions options,
               QWidget* parent)
    : QWidget(parent),
      dialogs_(dialogs),
      addresses_(std::move(addresses)),
      application_(application),
      options_(std::move(options)),
      settings_(RequestedLine(options_))
{
    BuildLayout();
    connect(&bridge_.AddBatches(TrafficDetail::LatestOnly), &TrafficBatches::ready, this, &TForm1::TrafficArrived);
    auto* monitor = new QAction(QStringLiteral("Traffic monitor"), this);
    monitor->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    connect(monitor, &QAction::triggered, this, &TForm1::OpenMonitor);
    addAction(monitor);
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

TForm1::~TForm1() = default;

void TForm1::FormCreate()
{
    // Start-up refuses by throwing: a port that cannot be bound stops the
    // rest of it, and the user is told in the error box.
    try {
        setWindowTitle(QStringLiteral("Quillon V1.0"));
        const int bound = StartListening(bridge_, options_);
        SetCaption(*lblIp, QStringLiteral("IP:") + GetLocalIP(addresses_) + QStringLiteral("  PORT: ")
                               + QString::number(bound));
        if (!options_.noSetup && dialogs_.ShowSetupDialog(settings_) && !options_.config.isEmpty())
            SaveLineSettings(options_.config, settings_);
        if (!options_.log.isEmpty()) {
            log_ = std::make_unique<TrafficLogThread>(
                EveryEvent(), options_.log, settings_, this,
                [this](const QString& message) { application_.HandleException(message); });
        }
        if (options_.monitor)
            OpenMonitor();
        if (const int failure = bridge_.OpenSerial(settings_)) {
            dialogs_.ShowMessage(QStringLiteral("Не могу открыть порт!!!"), OpenFailureAdvice(settings_.Port, failure));
        }
    } catch (const Exception& failure) {
        application_.HandleException(failure.Message());
    }
}

// Batches come at most every few dozen milliseconds: laying out and
// painting a label costs far more than forwarding a command and its answer,
// and no one reads faster than the lines change.
void TForm1::TrafficArrived(const TrafficEvents& events)
{
    const TrafficEvent* lastDatagram = nullptr;
    const TrafficEvent* lastAnswer = nullptr;
    for (const TrafficEvent& event : events) {
        switch (event.kind) {
        case TrafficEvent::Kind::DatagramReceived: lastDatagram = &event; break;
        case TrafficEvent::Kind::AnswerSent:
        case TrafficEvent::Kind::AnswerUndelivered: lastAnswer = &event; break;
        case TrafficEvent::Kind::Failure: application_.HandleException(event.text); break;
        case TrafficEvent::Kind::CommandWritten:
        case TrafficEvent::Kind::DatagramRefused:
        case TrafficEvent::Kind::SerialLine: break;
        }
    }
    if (lastDatagram)
        NMUDP1DataReceived(lastDatagram->bytes);
    if (lastAnswer)
        ComPort1RxChar(lastAnswer->bytes);
}

void TForm1::NMUDP1DataReceived(const QByteArray& datagram)
{
    SetCaption(*lblCom, LabelText(CommandText(datagram).toByteArray()));
}

void TForm1::ComPort1RxChar(const QByteArray& answer)
{
    SetCaption(*lblAns, LabelText(answer));
}

const TrafficBatches& TForm1::EveryEvent()
{
    if (!everyEvent_)
        everyEvent_ = &bridge_.AddBatches(TrafficDetail::Every);
    return *everyEvent_;
}

void TForm1::OpenMonitor()
{
    if (!monitor_)
        monitor_ = new TrafficMonitor(EveryEvent(), bridge_, settings_, this);
    monitor_->show();
    monitor_->raise();
    monitor_->activateWindow();
}

void TForm1::mouseDoubleClickEvent(QMouseEvent*)
{
    OpenMonitor();
}

// Once closing has begun no handler may run: serial events stop first, then
// datagrams.
void TForm1::closeEvent(QCloseEvent* event)
{
    bridge_.Stop();
    if (monitor_)
        monitor_->close();
    event->accept();
    emit Closed();
}

}  // namespace quillon

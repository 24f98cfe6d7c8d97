/*
 * Shows a running instance and answers its start-up steps. StartUp hands the window to
 * RunningInstance::Start as a StartSteps, whose calls bring the ports bound, the line to choose,
 * readiness and failures. Traffic takes a separate path: the constructor registers TrafficArrived
 * with the bridge, and each batch updates the labels. The monitor window is made on first use and
 * kept. closeEvent stops the instance before it closes the monitor and emits Closed.
 */
#include "shell/window/main_window.h"

#include "platform/failures.h"
#include "shell/instance/open_failure_advice.h"
#include "shell/window/label_text.h"
#include "shell/window/traffic_monitor.h"

#include <QAction>
#include <QCloseEvent>

#include <cstdio>
#include <utility>

namespace quillon {

namespace {

// Labels keep their left edge and take the size of their text.
void SetCaption(QLabel& label, const QString& text)
{
    label.setText(text);
    label.adjustSize();
}

}  // namespace

MainWindow::MainWindow(StartupDialogs& dialogs, LocalAddressSource addresses, Application& application, StartPlan plan,
                       QWidget* parent)
    : QWidget(parent), dialogs_(dialogs), addresses_(std::move(addresses)), application_(application),
      instance_(std::move(plan))
{
    BuildLayout();
    // Registered after BuildLayout, as the handler writes to the labels, and before StartUp starts
    // the instance.
    Bridge().Observe(TrafficDetail::LatestOnly, this, &MainWindow::TrafficArrived);
    auto* monitor = new QAction(QStringLiteral("Traffic monitor"), this);
    monitor->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    connect(monitor, &QAction::triggered, this, &MainWindow::OpenMonitor);
    // Adding the action to the window makes its shortcut work there and, with ActionsContextMenu
    // below, puts it in the context menu.
    addAction(monitor);
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

MainWindow::~MainWindow() = default;

void MainWindow::StartUp()
{
    // Start-up refuses by throwing: a port that cannot be bound stops the
    // rest of it, and the user is told in the error box.
    try {
        setWindowTitle(QStringLiteral("Quillon V1.0"));
        instance_.Start(*this, this);
    } catch (const Exception& failure) {
        application_.ShowFailure(failure.Message());
    }
}

void MainWindow::Listening(int boundPort, int tcpPort)
{
    // With UDP off and TCP on 9000 the caption ends in "PORT: off  TCP: 9000"; without TCP that
    // part is left out.
    QString caption = QStringLiteral("IP:") + LocalAddressText(addresses_) + QStringLiteral("  PORT: ")
        + (boundPort == kNoPort ? QStringLiteral("off") : QString::number(boundPort));
    if (tcpPort != kNoPort)
        caption += QStringLiteral("  TCP: ") + QString::number(tcpPort);
    SetCaption(*addressLine, caption);
}

void MainWindow::ChooseLine(LineSettings& line)
{
    const StartOptions& options = instance_.Plan().options;
    // The tests run left to right, so noSetup keeps the dialog from opening at all. Without a
    // config path the choice still reaches the caller through line but is not written to a file.
    if (options.noSetup || !dialogs_.ShowSetupDialog(line) || options.config.isEmpty())
        return;
    if (const QString problem = SaveLineSettings(options.config, line); !problem.isEmpty()) {
        application_.ShowFailure(QStringLiteral("The line settings chosen were not saved: %1. They are used "
                                                "until Quillon stops.")
                                     .arg(problem));
    }
}

void MainWindow::Ready(const LineSettings&)
{
    if (instance_.Plan().options.monitor)
        OpenMonitor();
}

void MainWindow::LineNotOpened(const LineSettings& line, int systemError)
{
    dialogs_.ShowMessage(QStringLiteral("Не могу открыть порт!!!"), OpenFailureAdvice(line.port, systemError));
}

void MainWindow::Failed(const QString& message)
{
    application_.ShowFailure(message);
}

void MainWindow::Told(const QString& note)
{
    std::fprintf(stderr, "Quillon: %s\n", qUtf8Printable(note));
}

// Batches come at most every few dozen milliseconds: laying out and
// painting a label costs far more than forwarding a command and its answer,
// and no one reads faster than the lines change.
void MainWindow::TrafficArrived(const TrafficBatch& batch)
{
    qsizetype lastDatagram = -1;
    qsizetype lastAnswer = -1;
    QString lastRefused;
    // Later events overwrite the index, so a batch with three datagrams sets the command label
    // once, from the third. Failures are the exception: each is shown as it is met.
    for (qsizetype i = 0; i < batch.size(); ++i) {
        const TrafficEvent& event = batch.Header(i);
        switch (event.kind) {
        case TrafficEvent::Kind::DatagramReceived: lastDatagram = i; break;
        case TrafficEvent::Kind::AnswerSent:
        case TrafficEvent::Kind::AnswerNowhereToGo: lastAnswer = i; break;
        case TrafficEvent::Kind::Failure: application_.ShowFailure(event.text); break;
        case TrafficEvent::Kind::DatagramRefused: lastRefused = event.peer.Host(); break;
        case TrafficEvent::Kind::CommandWritten:
        case TrafficEvent::Kind::SerialLine:
        case TrafficEvent::Kind::Connection:
        case TrafficEvent::Kind::LineRead: break;
        }
    }
    // Only the first commandLength bytes are shown: with a length of 8, a 10 byte datagram gives
    // 8.
    if (lastDatagram >= 0)
        ShowLatestCommand(batch.Bytes(lastDatagram).first(batch.Header(lastDatagram).commandLength));
    if (lastAnswer >= 0)
        ShowLatestAnswer(batch.Bytes(lastAnswer));
    // The count is a total from the batch's status, not a tally of its events, so it is shown even
    // when no refusal event is among them; the tooltip then keeps the host set earlier.
    if (const qint64 refused = batch.Status().totals.refused; refused > 0) {
        refusedCount->setText(QStringLiteral("Refused: %1").arg(refused));
        if (!lastRefused.isEmpty())
            refusedCount->setToolTip(QStringLiteral("Datagrams from controllers that --allow does not list are "
                                                    "dropped; the latest came from %1.")
                                         .arg(lastRefused));
        refusedCount->show();
    }
}

void MainWindow::ShowLatestCommand(QByteArrayView command)
{
    SetCaption(*commandLine, LabelText(command.toByteArray()));
}

void MainWindow::ShowLatestAnswer(QByteArrayView answer)
{
    SetCaption(*answerLine, LabelText(answer.toByteArray()));
}

void MainWindow::OpenMonitor()
{
    // The pointer is not reset when the monitor closes, so closing must leave the object alive for
    // the next opening to show it again.
    if (!monitor_)
        monitor_ = new TrafficMonitor(Bridge(), instance_.Line(), DialectName(instance_.Plan().options), this);
    monitor_->show();
    monitor_->raise();
    monitor_->activateWindow();
}

void MainWindow::mouseDoubleClickEvent(QMouseEvent*)
{
    OpenMonitor();
}

// Once closing has begun no handler may run: serial events stop first, then
// datagrams.
void MainWindow::closeEvent(QCloseEvent* event)
{
    instance_.Stop();
    if (monitor_)
        monitor_->close();
    event->accept();
    emit Closed();
}

}  // namespace quillon

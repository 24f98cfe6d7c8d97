/*
 * Connects the main window to the bridge: it starts the bridge, shows the latest command and
 * answer, and stops it on closing. StartUp binds the port, lets the user choose the line, starts
 * the recordings and the control socket, and opens the serial line last. From then on traffic
 * arrives in batches, of which the labels show only the newest entries. The line settings chosen
 * during the start are shared by the services, the framing and the monitor, so the steps that use
 * them come after the dialog.
 */
#include "shell/main_window.h"

#include "forwarding/framing.h"
#include "forwarding/failures.h"
#include "shell/bridge_start.h"
#include "shell/label_text.h"
#include "shell/open_failure_advice.h"
#include "shell/traffic_monitor.h"

#include <QAction>
#include <QCloseEvent>

#include <cstdio>
#include <utility>

namespace quillon {

namespace {

// Labels keep their left edge and take the size of their text.
void SetCaption(QLabel& label, const QString& text)
{
    // The text goes first, because adjustSize measures what the label holds at that moment.
    label.setText(text);
    label.adjustSize();
}

}  // namespace

// The parameter `options` is moved from here, so the line settings are read from the member
// options_. Members are initialised in the order the class declares them, which means options_ has
// to be declared before settings_.
MainWindow::MainWindow(StartupDialogs& dialogs, LocalAddressSource addresses, Application& application, StartOptions options,
               QWidget* parent)
    : QWidget(parent),
      dialogs_(dialogs),
      addresses_(std::move(addresses)),
      application_(application),
      options_(std::move(options)),
      settings_(RequestedLine(options_))
{
    BuildLayout();
    // Observing begins in the constructor, so the window is already listening when StartUp sets
    // the bridge going.
    bridge_.Observe(TrafficDetail::LatestOnly, this, &MainWindow::TrafficArrived);
    auto* monitor = new QAction(QStringLiteral("Traffic monitor"), this);
    monitor->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    connect(monitor, &QAction::triggered, this, &MainWindow::OpenMonitor);
    addAction(monitor);
    // With this policy Qt builds the context menu from the widget's actions, so the one action
    // added above serves both Ctrl+T and the right click.
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

MainWindow::~MainWindow() = default;

void MainWindow::StartUp()
{
    // Start-up refuses by throwing: a port that cannot be bound stops the
    // rest of it, and the user is told in the error box.
    try {
        setWindowTitle(QStringLiteral("Quillon V1.0"));
        // The port reported back, not the one in the options, goes on the label and to the
        // services below.
        const int bound = StartListening(bridge_, options_);
        SetCaption(*addressLine, QStringLiteral("IP:") + LocalAddressText(addresses_) + QStringLiteral("  PORT: ")
                               + QString::number(bound));
        // The tests run left to right: noSetup keeps the dialog from appearing at all, and the
        // settings are saved only if the dialog returns true and a config file was named. A failed
        // save is reported and the start carries on.
        if (!options_.noSetup && dialogs_.ShowSetupDialog(settings_) && !options_.config.isEmpty()) {
            if (const QString problem = SaveLineSettings(options_.config, settings_); !problem.isEmpty()) {
                application_.ShowFailure(QStringLiteral("The line settings chosen were not saved: %1. They are used "
                                                        "until Quillon stops.").arg(problem));
            }
        }
        // Recordings and control socket start after the dialog, so they get the chosen line, and
        // before OpenSerial, so they are in place when the line opens.
        recordings_ = StartRecording(options_, bridge_, settings_, bound, this,
                                     [this](const QString& message) { application_.ShowFailure(message); });
        control_ = StartControlSocket(
            options_, bridge_, settings_, bound, [this](const QString& failure) { application_.ShowFailure(failure); },
            [](const QString& note) { std::fprintf(stderr, "Quillon: %s\n", qUtf8Printable(note)); });
        if (options_.monitor)
            OpenMonitor();
        // The line picked in the dialog may give the answer gap another length.
        framing_ = FramingFor(options_, settings_);
        // Done before OpenSerial, so the line does not open under the framing of other settings.
        // The same framing_ is used later to cut the command shown on the label.
        bridge_.SetFraming(framing_);
        // Zero means the line opened; any other value is the error the advice is made from. This
        // failure does not throw, so the window stays in use with its port bound.
        if (const int failure = bridge_.OpenSerial(settings_)) {
            dialogs_.ShowMessage(QStringLiteral("Не могу открыть порт!!!"), OpenFailureAdvice(settings_.port, failure));
        }
    } catch (const Exception& failure) {
        // Whatever threw, the steps after it were skipped: if binding the port fails, no
        // recording, control socket or serial line is started.
        application_.ShowFailure(failure.Message());
    }
}

// Batches come at most every few dozen milliseconds: laying out and
// painting a label costs far more than forwarding a command and its answer,
// and no one reads faster than the lines change.
void MainWindow::TrafficArrived(const TrafficBatch& batch)
{
    // Index 0 is a valid event, so -1 stands for none. The loop only remembers positions, and each
    // label is laid out at most once per batch: for datagram, answer, datagram the result is
    // lastDatagram 2 and lastAnswer 1.
    qsizetype lastDatagram = -1;
    qsizetype lastAnswer = -1;
    QString lastRefused;
    for (qsizetype i = 0; i < batch.size(); ++i) {
        const TrafficEvent& event = batch.Header(i);
        switch (event.kind) {
        case TrafficEvent::Kind::DatagramReceived: lastDatagram = i; break;
        case TrafficEvent::Kind::AnswerSent:
        case TrafficEvent::Kind::AnswerUndelivered: lastAnswer = i; break;
        // Unlike commands and answers, failures are not reduced to the latest; each one in the
        // batch is reported.
        case TrafficEvent::Kind::Failure: application_.ShowFailure(event.text); break;
        case TrafficEvent::Kind::DatagramRefused: lastRefused = event.peer.Host(); break;
        case TrafficEvent::Kind::CommandWritten:
        case TrafficEvent::Kind::SerialLine:
        case TrafficEvent::Kind::LineRead: break;
        }
    }
    if (lastDatagram >= 0)
        ShowLatestCommand(batch.Bytes(lastDatagram));
    if (lastAnswer >= 0)
        ShowLatestAnswer(batch.Bytes(lastAnswer));
    // The count comes from the status totals, not from this batch's events. A batch without a
    // refusal therefore leaves the tooltip naming the earlier sender.
    if (const qint64 refused = batch.Status().totals.refused; refused > 0) {
        refusedCount->setText(QStringLiteral("Refused: %1").arg(refused));
        if (!lastRefused.isEmpty())
            refusedCount->setToolTip(QStringLiteral("Datagrams from controllers that --allow does not list are "
                                                    "dropped; the latest came from %1.").arg(lastRefused));
        refusedCount->show();
    }
}

void MainWindow::ShowLatestCommand(QByteArrayView datagram)
{
    SetCaption(*commandLine, LabelText(CommandText(datagram, framing_).toByteArray()));
}

void MainWindow::ShowLatestAnswer(QByteArrayView answer)
{
    SetCaption(*answerLine, LabelText(answer.toByteArray()));
}

void MainWindow::OpenMonitor()
{
    // Created on first use with this window as parent, which then owns it. As long as monitor_ is
    // set, further calls bring the same monitor forward.
    if (!monitor_)
        monitor_ = new TrafficMonitor(bridge_, settings_, ProtocolName(options_.protocol), this);
    monitor_->show();
    // Showing a window that is already visible does not bring it to the front, hence the raise and
    // the activation.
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
    bridge_.Stop();
    if (monitor_)
        monitor_->close();
    event->accept();
    // Emitted last, so whoever ends the program on this signal finds the bridge already stopped.
    emit Closed();
}

}  // namespace quillon

/*
 * Shows bridge traffic in a window and sends console commands back. Each batch enters through
 * Arrived, which updates the counters at once but queues the events; a single-shot timer then
 * leads to Refresh, which moves the queue into the table model and redraws the counters. The view,
 * the clipboard and saved files all read the model through the filter, so they agree on what is
 * shown. Pausing stops only the move into the table, while counting goes on. The queue and its
 * event count are shared state and must change together.
 */
#include "shell/window/traffic_monitor.h"

#include "shell/window/console_line.h"
#include "traffic/console_input.h"
#include "traffic/totals_text.h"
#include "traffic/traffic_text.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace quillon {

namespace {

using Kind = TrafficEvent::Kind;
// The order here is the order in the drop-down list. Each entry carries its kind as item data, so
// the order need not match the enum's values.
constexpr Kind kKinds[] = {Kind::DatagramReceived, Kind::CommandWritten, Kind::AnswerSent, Kind::AnswerNowhereToGo,
                           Kind::DatagramRefused,  Kind::Failure,        Kind::SerialLine, Kind::Connection};

// Takes microseconds and keeps two decimals: 1234 becomes "1.23 ms". A time not yet known becomes
// "-".
QString Milliseconds(std::optional<qint64> us)
{
    return us ? QString::number(double(*us) / 1000.0, 'f', 2) + QStringLiteral(" ms") : QStringLiteral("-");
}

// Three lines of counters whose size does not depend on the numbers: the
// window's layout is not worked out again, nor the text measured, each time
// they change.
class CountsLabel : public QLabel {
public:
    CountsLabel()
    {
        setTextFormat(Qt::PlainText);
        // Ignoring the hint horizontally makes the zero width in sizeHint harmless: the layout
        // decides the width, and only the height is fixed.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override
    {
        const QMargins margins = contentsMargins();
        // The 3 must match the number of lines ShowCounters writes. With a line spacing of 15 and
        // no margins the height is 45, and a fourth line would not fit.
        return {0, 3 * fontMetrics().lineSpacing() + margins.top() + margins.bottom()};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }
};

}  // namespace

// The lambda holds the bridge by reference, so the bridge must outlive every send from this
// window.
TrafficMonitor::TrafficMonitor(BridgeThread& bridge, LineSettings line, QString protocol, QWidget* parent)
    : TrafficMonitor(
        std::move(line), std::move(protocol), [&bridge](const QByteArray& command) { bridge.SendFromConsole(command); },
        parent)
{
    // Observing starts after the delegated constructor has finished, so the labels, model and
    // timer that Arrived uses already exist.
    bridge.Observe(TrafficDetail::Every, this, &TrafficMonitor::Arrived);
}

// Members are initialised in the order the class declares them: `line_` copies `line` before
// `model_` moves from it. Declaring `model_` first would leave `line_` with a moved-from value.
TrafficMonitor::TrafficMonitor(LineSettings line, QString protocol, ConsoleSend sendFromConsole, QWidget* parent)
    : QWidget(parent, Qt::Window), send_(std::move(sendFromConsole)), line_(line), protocol_(std::move(protocol)),
      model_(std::move(line))
{
    setObjectName(QStringLiteral("trafficMonitor"));
    setWindowTitle(QStringLiteral("Quillon traffic monitor"));
    resize(900, 560);
    filter_.setSourceModel(&model_);

    // Plain, unselectable text: the counters change at every refresh in a
    // flood, and a selectable label lays its text out as a whole document
    // each time, which cost the window more than the table did.
    counts_ = new CountsLabel;
    counts_->setObjectName(QStringLiteral("counts"));
    lineState_ = new QLabel;
    lineState_->setObjectName(QStringLiteral("lineState"));

    kind_ = new QComboBox;
    kind_->addItem(QStringLiteral("every kind"));
    for (const Kind kind : kKinds)
        kind_->addItem(KindName(kind), int(kind));
    // Connected after the entries are added, so filling the list does not run this. Entry 0 has no
    // kind of its own and lifts the filter.
    connect(kind_, &QComboBox::currentIndexChanged, this, [this](int index) {
        filter_.SetKind(index == 0 ? std::nullopt : std::optional(Kind(kind_->itemData(index).toInt())));
    });
    controller_ = new QLineEdit;
    controller_->setPlaceholderText(QStringLiteral("controller, e.g. 10.0.0.5"));
    connect(controller_, &QLineEdit::textChanged, &filter_, &TrafficFilter::SetController);
    pause_ = new QPushButton(QStringLiteral("Pause"));
    pause_->setObjectName(QStringLiteral("pause"));
    pause_->setCheckable(true);
    connect(pause_, &QPushButton::toggled, this, &TrafficMonitor::SetPaused);
    auto* clear = new QPushButton(QStringLiteral("Clear"));
    clear->setObjectName(QStringLiteral("clear"));
    connect(clear, &QPushButton::clicked, this, &TrafficMonitor::Clear);
    auto* copy = new QPushButton(QStringLiteral("Copy"));
    // With a selection, the selected rows are copied; without one, every row that passes the
    // filter.
    connect(copy, &QPushButton::clicked, this,
            [this] { QApplication::clipboard()->setText(ShownText(table_->selectionModel()->hasSelection())); });
    auto* save = new QPushButton(QStringLiteral("Save..."));
    save->setObjectName(QStringLiteral("save"));
    connect(save, &QPushButton::clicked, this, &TrafficMonitor::Save);

    table_ = new QTableView;
    table_->setObjectName(QStringLiteral("trafficTable"));
    table_->setModel(&filter_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setWordWrap(false);
    table_->verticalHeader()->hide();
    // Rows share one height taken from the font, so it does not depend on their contents.
    table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 4);
    table_->horizontalHeader()->setStretchLastSection(true);
    for (const auto& [column, width] : {std::pair {TrafficTableModel::Time, 90},
                                        {TrafficTableModel::What, 100},
                                        {TrafficTableModel::Controller, 130},
                                        {TrafficTableModel::Length, 55},
                                        {TrafficTableModel::Text, 260}})
        table_->setColumnWidth(column, width);

    consoleMode_ = new QComboBox;
    consoleMode_->setObjectName(QStringLiteral("consoleMode"));
    consoleMode_->addItems({QStringLiteral("text"), QStringLiteral("hex")});
    console_ = new ConsoleLine;
    console_->setObjectName(QStringLiteral("console"));
    console_->setPlaceholderText(QStringLiteral("a command for the device: ID? or \\x1B\\r (text), 49 44 3F 0D (hex)"));
    endWithCr_ = new QCheckBox(QStringLiteral("end with \\r"));
    endWithCr_->setChecked(true);
    auto* send = new QPushButton(QStringLiteral("Send"));
    connect(send, &QPushButton::clicked, this, &TrafficMonitor::SendConsoleLine);
    connect(console_, &QLineEdit::returnPressed, this, &TrafficMonitor::SendConsoleLine);
    consoleError_ = new QLabel;
    consoleError_->setObjectName(QStringLiteral("consoleError"));

    auto* filters = new QHBoxLayout;
    filters->addWidget(new QLabel(QStringLiteral("Show:")));
    filters->addWidget(kind_);
    filters->addWidget(controller_, 1);
    for (QWidget* button : {static_cast<QWidget*>(pause_), static_cast<QWidget*>(clear), static_cast<QWidget*>(copy),
                            static_cast<QWidget*>(save)})
        filters->addWidget(button);
    auto* consoleRow = new QHBoxLayout;
    consoleRow->addWidget(new QLabel(QStringLiteral("Console:")));
    consoleRow->addWidget(consoleMode_);
    consoleRow->addWidget(console_, 1);
    consoleRow->addWidget(endWithCr_);
    consoleRow->addWidget(send);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(counts_);
    layout->addWidget(lineState_);
    layout->addLayout(filters);
    layout->addWidget(table_, 1);
    layout->addLayout(consoleRow);
    layout->addWidget(consoleError_);

    refresh_.setSingleShot(true);
    // Started here because Arrived reads the elapsed time before the first refresh has taken
    // place, and an unstarted QElapsedTimer has no defined value.
    sinceRefresh_.start();
    connect(&refresh_, &QTimer::timeout, this, &TrafficMonitor::Refresh);
    ShowCounters();
    console_->setFocus();
}

void TrafficMonitor::Detached(const QString& why)
{
    console_->setEnabled(false);
    consoleError_->setText(why);
}

// A batch without events carries only a status. It touches neither queue nor timer, and its effect
// on the labels is shown immediately.
void TrafficMonitor::Arrived(const TrafficBatch& batch)
{
    counters_.SetStatus(batch.Status());
    for (qsizetype i = 0; i < batch.size(); ++i)
        counters_.Add(batch.Header(i));
    if (batch.isEmpty()) {
        ShowCounters();
        return;
    }
    waiting_.append(batch);
    waitingEvents_ += batch.size();
    // Batches the table could not show anyway (a long pause) are let go.
    while (waitingEvents_ - waiting_.front().size() >= TrafficTableModel::kDefaultCapacity) {
        // The oldest batch goes only if the rest still fill the table. With a capacity of 1000 and
        // batches of 400, 400, 300 and 400, dropping the first leaves 1100; dropping another would
        // leave 700, so the loop stops. The last batch is thus never dropped, and front() stays
        // valid. Both counts must be taken before the batch is removed.
        model_.CountDropped(waiting_.front().size());
        waitingEvents_ -= waiting_.front().size();
        waiting_.removeFirst();
    }
    // A timer already running is left alone, since restarting it for each batch would keep putting
    // the refresh off. If the last refresh was 120 ms ago this waits 380 ms; if it was 3 s ago,
    // the wait is 0.
    if (!refresh_.isActive())
        refresh_.start(int(std::max<qint64>(0, kRefreshMs - sinceRefresh_.elapsed())));
}

void TrafficMonitor::Refresh()
{
    sinceRefresh_.restart();
    if (!paused_) {
        QScrollBar* scroll = table_->verticalScrollBar();
        // Must be read before the new rows go in, because they move the maximum. A user who has
        // scrolled up keeps their place; one at the end follows the traffic.
        const bool following = scroll->value() == scroll->maximum();
        TakeWaiting();
        if (following)
            table_->scrollToBottom();
    }
    ShowCounters();
}

void TrafficMonitor::TakeWaiting()
{
    // The exchange hands over the queue and leaves an empty one behind, so no event is appended
    // twice. There is no check for a pause here: callers decide.
    model_.Append(std::exchange(waiting_, {}));
    waitingEvents_ = 0;
}

void TrafficMonitor::ShowCounters()
{
    const QString gap = QStringLiteral("    ");
    // The text must stay at three lines, the height CountsLabel reserves.
    QString text = TotalsText(counters_.Counts(), gap, true) + gap + QStringLiteral("Protocol ") + protocol_;
    text += QStringLiteral("\nRound trip (command written to its answer sent): last %1, median %2")
                .arg(Milliseconds(counters_.LastRoundTripUs()), Milliseconds(counters_.MedianRoundTripUs()));
    text += QStringLiteral("\nTable: the latest %1 events%2")
                .arg(model_.rowCount())
                .arg(model_.Dropped() > 0 ? QStringLiteral("; %1 older ones dropped off").arg(model_.Dropped())
                                          : QString());
    if (paused_)
        text += QStringLiteral("; paused, %1 waiting").arg(waitingEvents_);
    counts_->setText(text);
    QString state = QStringLiteral("Serial line: ") + counters_.LineText(line_);
    // The TCP part appears only when there is a connection or some dial text, so a bridge with
    // neither shows just its serial line.
    if (const BridgeStatus& status = counters_.Status(); status.connections > 0 || !status.dial.isEmpty()) {
        state += gap + QStringLiteral("TCP connections: %1").arg(status.connections);
        if (!status.dial.isEmpty())
            state += QStringLiteral(", ") + status.dial;
    }
    lineState_->setText(state);
}

void TrafficMonitor::SetPaused(bool paused)
{
    paused_ = paused;
    pause_->setText(paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
    // Resuming does not wait for the timer, and it jumps to the newest row wherever the view was
    // scrolled. A refresh still pending then finds the queue empty.
    if (!paused) {
        TakeWaiting();
        table_->scrollToBottom();
    }
    ShowCounters();
}

// The queue is emptied as well, or events from before the click would turn up at the next refresh.
// `counters_` is left alone, so the totals and round-trip times carry on.
void TrafficMonitor::Clear()
{
    waiting_.clear();
    waitingEvents_ = 0;
    model_.Clear();
    ShowCounters();
}

// `row` counts filtered rows and must be below the filter's row count. If the filter lets through
// model rows 2, 5 and 9, row 1 here is model row 5.
TrafficEvent TrafficMonitor::ShownEvent(int row) const
{
    return model_.Event(filter_.mapToSource(filter_.index(row, 0)).row());
}

// Walks the filtered rows from top to bottom, so the text keeps the table's order whatever order
// the rows were selected in.
QString TrafficMonitor::ShownText(bool selectedOnly) const
{
    TrafficLines lines(line_);
    QString text;
    for (int row = 0; row < filter_.rowCount(); ++row) {
        if (!selectedOnly || table_->selectionModel()->isRowSelected(row, {}))
            text += lines.LogLine(ShownEvent(row)) + u'\n';
    }
    return text;
}

// The dialog does not hold up the window's event loop.
void TrafficMonitor::Save()
{
    auto* dialog = new QFileDialog(this, QStringLiteral("Save the traffic shown"), QString(),
                                   QStringLiteral("Text, one event per line (*.txt);;Comma-separated values (*.csv)"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Either sign is enough for CSV: the chosen filter or the file name. "log.csv" under the text
    // filter is saved as CSV, but "log.CSV" is not, as the comparison is case-sensitive.
    connect(dialog, &QFileDialog::fileSelected, this, [this, dialog](const QString& path) {
        SaveTo(path, dialog->selectedNameFilter().contains(QStringLiteral("*.csv")) || path.endsWith(u".csv"));
    });
    dialog->open();
}

// The rows are read when the file name has been chosen, so events that reached the table while the
// dialog was open are saved too.
void TrafficMonitor::SaveTo(const QString& path, bool csv)
{
    QString text;
    if (csv) {
        TrafficLines lines(line_);
        text = TrafficLines::CsvHeader() + u'\n';
        for (int row = 0; row < filter_.rowCount(); ++row)
            text += lines.CsvLine(ShownEvent(row)) + u'\n';
    } else {
        text = ShownText(false);
    }
    QFile file(path);
    const QByteArray bytes = text.toUtf8();
    // The steps stop at the first failure. The flush is part of the test because QFile buffers
    // writes: a full disk may show up only there, after write has accepted all the bytes.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() || !file.flush())
        consoleError_->setText(QStringLiteral("Could not save %1: %2").arg(path, file.errorString()));
    else
        consoleError_->setText(QStringLiteral("Saved %1 events to %2").arg(filter_.rowCount()).arg(path));
}

void TrafficMonitor::SendConsoleLine()
{
    // Index 1 is "hex", by the order in which the constructor adds the modes.
    const bool hex = consoleMode_->currentIndex() == 1;
    ConsoleInput input = hex ? ParseConsoleHex(console_->text()) : ParseConsoleText(console_->text());
    // On a parse error nothing is sent and the typed line stays for correction.
    if (!input.error.isEmpty()) {
        consoleError_->setText(input.error);
        return;
    }
    // A carriage return anywhere in the input suppresses the extra one: "ID?" becomes "ID?\r",
    // while "A\rB" and hex 49 44 3F 0D go out as typed. An empty line with the box ticked sends a
    // lone "\r"; with it unticked, nothing is sent.
    if (endWithCr_->isChecked() && !input.bytes.contains('\r'))
        input.bytes.append('\r');
    if (input.bytes.isEmpty())
        return;
    consoleError_->clear();
    send_(input.bytes);
    console_->Sent();
}

}  // namespace quillon

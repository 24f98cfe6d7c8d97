/*
 * Builds a fixed-size form from the current settings, runs it modally and reads the lists back
 * when it is accepted. ShowSetupDialog gathers the ports as two parallel lists, labels to show and
 * values to store, and the row number ties them together. The other lists are read by index alone,
 * but the port box can be typed in, so its text decides. The settings given at the start are kept
 * as the base for the result, which is how a "Custom" row can keep its value.
 */
#include "desktop/setup_dialog.h"

#include "desktop/framework_font.h"
#include "desktop/screen_centre.h"
#include "platform/serial_port_names.h"

#include <QAbstractItemView>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillon {

namespace {

// The list is made without a parent; the group box that holds the form takes ownership when the
// row is added. A `current` of -1 leaves nothing selected.
QComboBox* AddList(QFormLayout& form, const QString& label, const QStringList& entries, int current)
{
    auto* list = new QComboBox;
    list->setEditable(false);
    list->addItems(entries);
    list->setCurrentIndex(current);
    form.addRow(label, list);
    return list;
}

}  // namespace

SetupDialog::SetupDialog(const LineSettings& current, const QStringList& ports, const QStringList& labels,
                         QWidget* parent)
    : QDialog(parent), current_(current), ports_(ports)
{
    setWindowTitle(QStringLiteral("Setup"));
    setFont(FrameworkFont());
    setFixedSize(231, 216);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint
                   | Qt::MSWindowsFixedSizeDialogHint);

    const SetupChoices choices = ChoicesFor(current, ports);
    auto* group = new QGroupBox(QStringLiteral(" Settings "));
    auto* form = new QFormLayout(group);
    // `labels`, when given, must match `ports` row for row, since a picked row is looked up in
    // ports_.
    port_ = AddList(*form, QStringLiteral("Port"), labels.isEmpty() ? ports : labels, choices.port);
    // The popup is widened to its longest entry, as a label with details can be wider than the
    // box. This needs the entries to be in place.
    port_->view()->setMinimumWidth(port_->view()->sizeHintForColumn(0));
    // A port the system does not list (a stable name under /dev/serial, a
    // pseudo-terminal) is shown as given, and one can be typed.
    port_->setEditable(true);
    // Without this, Enter in the box would add the typed text as a new row, one with no
    // counterpart in ports_.
    port_->setInsertPolicy(QComboBox::NoInsert);
    // The text can be set only once the box is editable, so this follows setEditable.
    if (choices.port < 0)
        port_->setEditText(current.port);
    baudRate_ = AddList(*form, QStringLiteral("Baud rate"), BaudRateEntries(), choices.baudRate);
    dataBits_ = AddList(*form, QStringLiteral("Data bits"), DataBitsEntries(), choices.dataBits);
    stopBits_ = AddList(*form, QStringLiteral("Stop bits"), StopBitsEntries(), choices.stopBits);
    parity_ = AddList(*form, QStringLiteral("Parity"), ParityEntries(), choices.parity);
    flowControl_ = AddList(*form, QStringLiteral("Flow control"), FlowControlEntries(), choices.flowControl);

    auto* ok = new QPushButton(QStringLiteral("OK"));
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(group);
    layout->addLayout(buttons);

    // Both widgets of a pair must already be in the same window, so the chain is set after the
    // layouts have taken them in.
    setTabOrder(port_, baudRate_);
    setTabOrder(baudRate_, dataBits_);
    setTabOrder(dataBits_, stopBits_);
    setTabOrder(stopBits_, parity_);
    setTabOrder(parity_, flowControl_);
    setTabOrder(flowControl_, ok);
    setTabOrder(ok, cancel);
    port_->setFocus();
}

LineSettings SetupDialog::Settings() const
{
    const SetupChoices choices {port_->currentIndex(),     baudRate_->currentIndex(), dataBits_->currentIndex(),
                                stopBits_->currentIndex(), parity_->currentIndex(),   flowControl_->currentIndex()};
    LineSettings settings = ApplyChoices(current_, choices, ports_);
    // The port that ApplyChoices took from the row is replaced: after typing, the box may still
    // report the row picked before.
    settings.port = ChosenPort();
    return settings;
}

// What the box shows: a listed entry by its stable name, anything else as
// typed.
QString SetupDialog::ChosenPort() const
{
    const QString shown = port_->currentText();
    // The row counts only while its label is still what is shown. Checking it before searching
    // also keeps the right port when two rows have the same label.
    if (const int index = port_->currentIndex(); index >= 0 && port_->itemText(index) == shown)
        return ports_.value(index);
    // The search ignores case but needs the whole label: with "ttyUSB0  (adapter)" listed, typing
    // "ttyUSB0" finds nothing and is returned as typed. ShowSetupDialog matches such a bare name
    // to its port at the next opening.
    if (const int listed = port_->findText(shown.trimmed(), Qt::MatchFixedString); listed >= 0)
        return ports_.value(listed);
    return shown.trimmed();
}

// Esc closes nothing; only "Cancel" or the close box leave without changes.
void SetupDialog::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    // The base class handles the other keys, among them Enter, which presses the default button.
    QDialog::keyPressEvent(event);
}

bool ShowSetupDialog(LineSettings& settings)
{
    QStringList values;
    QStringList labels;
    // Works on a copy, so that turning a port name into its stable value does not touch the
    // caller's settings if the dialog is cancelled.
    LineSettings current = settings;
    for (const SerialPortEntry& port : SerialPorts()) {
        values.append(port.value);
        labels.append(port.details.isEmpty() ? port.name : port.name + QStringLiteral("  (") + port.details + u')');
        // The settings may hold the plain name while the rows store `value`; without this step
        // ChoicesFor would find no row for it.
        if (port.name.compare(current.port, Qt::CaseInsensitive) == 0)
            current.port = port.value;
    }
    SetupDialog dialog(current, values, labels);
    CentreOnScreen(dialog);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    settings = dialog.Settings();
    return true;
}

}  // namespace quillon

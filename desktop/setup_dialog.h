#pragma once

#include "desktop/setup_choices.h"

#include <QComboBox>
#include <QDialog>

namespace quillon {

// The serial setup dialog. It only reads and returns settings; opening the
// port is left to the caller.
class SetupDialog : public QDialog {
    Q_OBJECT

public:
    // `ports` are what a pick stores; `labels`, when given, what the list
    // shows for each.
    SetupDialog(const LineSettings& current, const QStringList& ports, const QStringList& labels = {},
                QWidget* parent = nullptr);

    // The settings as "OK" leaves them.
    LineSettings Settings() const;

    QComboBox* PortList() const { return port_; }
    QComboBox* BaudRateList() const { return baudRate_; }
    QComboBox* DataBitsList() const { return dataBits_; }
    QComboBox* StopBitsList() const { return stopBits_; }
    QComboBox* ParityList() const { return parity_; }
    QComboBox* FlowControlList() const { return flowControl_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString ChosenPort() const;

    LineSettings current_;
    QStringList ports_;
    QComboBox* port_;
    QComboBox* baudRate_;
    QComboBox* dataBits_;
    QComboBox* stopBits_;
    QComboBox* parity_;
    QComboBox* flowControl_;
};

// Shows the dialog modally with the machine's ports (a USB adapter by its
// stable name); "OK" writes the chosen settings to `settings` and returns
// true, anything else leaves them as they were.
bool ShowSetupDialog(LineSettings& settings);

}  // namespace quillon

#pragma once

#include "forwarding/forwarding.h"
#include "platform/com_port.h"
#include "platform/nm_udp.h"
#include "shell/local_address.h"
#include "shell/startup_dialogs.h"

#include <QLabel>
#include <QStatusBar>
#include <QTimer>
#include <QWidget>

#include <optional>

namespace quillon {

inline constexpr int kCommandPort = 7777;
// The command and answer lines follow the traffic at most this often.
inline constexpr int kLabelRefreshMs = 40;

// The main window: the address line, the last command and the last answer,
// and the serial link and UDP endpoint that it owns.
class TForm1 : public QWidget, private ForwardingView {
    Q_OBJECT

public:
    TForm1(StartupDialogs& dialogs, LocalAddressSource addresses, int udpPort = kCommandPort,
           QWidget* parent = nullptr);
    ~TForm1() override;

    // Runs once before the window is shown: caption, UDP port, address line,
    // the serial setup dialog, and the port opened or the user told why not.
    void FormCreate();

    const Forwarding& Bridge() const { return forwarding_; }

    TComPort ComPort1;
    TNMUDP NMUDP1;
    QLabel* lblIp;
    QLabel* Label1;
    QLabel* Label3;
    QLabel* lblCom;
    QLabel* Label2;
    QLabel* lblAns;
    QStatusBar* StatusBar1;

signals:
    void Closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildLayout();
    void ShowCommand(const QByteArray& command) override;
    void ShowAnswer(const QByteArray& answer) override;
    void RefreshLabels();
    void StopEventDelivery();

    StartupDialogs& dialogs_;
    LocalAddressSource addresses_;
    int udpPort_;
    Forwarding forwarding_;
    std::optional<QByteArray> shownCommand_;
    std::optional<QByteArray> shownAnswer_;
    QTimer labelRefresh_;
};

// The main window of the running program, set before its FormCreate runs.
extern TForm1* Form1;

}  // namespace quillon

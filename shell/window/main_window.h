#pragma once

#include "desktop/application.h"
#include "shell/instance/running_instance.h"
#include "shell/start/start_plan.h"
#include "shell/window/local_address.h"
#include "shell/window/startup_dialogs.h"

#include <QLabel>
#include <QStatusBar>
#include <QWidget>

#include <memory>

namespace quillon {

// The main window: the address line, the last command and the last answer.
// It holds the running instance and shows what its bridge reports.
class MainWindow : public QWidget, private StartSteps {
    Q_OBJECT

public:
    MainWindow(StartupDialogs& dialogs, LocalAddressSource addresses, Application& application, StartPlan plan,
               QWidget* parent = nullptr);
    ~MainWindow() override;

    // Runs once before the window is shown: caption, UDP port, address line,
    // the serial setup dialog (unless the options say to skip it), and the
    // port opened or the user told why not.
    void StartUp();

    // For observers of the bridge's events.
    BridgeThread& Bridge() { return instance_.Bridge(); }
    // Opens the traffic monitor, or brings it to the front.
    void OpenMonitor();
    // As RunningInstance::ReadFilesAgain.
    QStringList ReadFilesAgain() { return instance_.ReadFilesAgain(); }

    QLabel* addressLine;
    QLabel* checkAddressLabel;
    QLabel* commandCaption;
    QLabel* commandLine;
    QLabel* answerCaption;
    QLabel* answerLine;
    QStatusBar* statusBar;
    // Shown from the first datagram --allow refused: how many so far.
    QLabel* refusedCount;

signals:
    void Closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void BuildLayout();
    void TrafficArrived(const TrafficBatch& batch);
    void Listening(int boundPort, int tcpPort) override;
    void ChooseLine(LineSettings& line) override;
    void Ready(const LineSettings& line) override;
    void LineNotOpened(const LineSettings& line, int systemError) override;
    void Failed(const QString& message) override;
    void Told(const QString& note) override;
    void ShowLatestCommand(QByteArrayView command);
    void ShowLatestAnswer(QByteArrayView answer);

    StartupDialogs& dialogs_;
    LocalAddressSource addresses_;
    Application& application_;
    RunningInstance instance_;
    QWidget* monitor_ = nullptr;
};

}  // namespace quillon

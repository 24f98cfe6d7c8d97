/*
 * Builds a real main window whose surroundings a test controls: scripted start-up dialogs, a fixed
 * local address and a recorder attached to the window's bridge. A test first says what the user
 * picks, then calls Create and then the window's StartUp, which brings up the dialogs. The
 * controller member plays the remote side and sends to the port read back from the address line.
 */
#pragma once

#include "desktop/application.h"
#include "shell/start/start_plan.h"
#include "shell/window/main_window.h"
#include "tests/support/message_boxes.h"
#include "tests/support/traffic_recorder.h"
#include "tests/support/udp_client.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace quillon::test {

// Stands in for the user at the start-up dialogs.
class ScriptedStartupDialogs : public StartupDialogs {
public:
    QStringList shown;
    std::function<void(LineSettings&)> atSetup;

    // Without an atSetup script the dialog counts as cancelled; with one, the script edits the
    // settings and the dialog counts as accepted.
    bool ShowSetupDialog(LineSettings& settings) override
    {
        shown << QStringLiteral("setup");
        if (atSetup)
            atSetup(settings);
        return bool(atSetup);
    }
    void ShowMessage(const QString& text, const QString& detail) override
    {
        shown << QStringLiteral("message: ") + text;
        details << detail;
    }

    QStringList details;
};

// Resolves whatever name it is given to the one address and lists no interfaces, so the address
// line is the same on every machine.
inline LocalAddressSource FixedAddress(const QString& address)
{
    return {[] { return std::optional<QString>(QStringLiteral("bench")); },
            [address](const QString&) { return std::optional(QList<QHostAddress> {QHostAddress(address)}); },
            [] { return QList<QHostAddress> {}; }};
}

class MainWindowTest : public ::testing::Test {
protected:
    // Port 0 lets the system choose, so tests ask Port() for the real number.
    void Create(int udpPort = 0)
    {
        StartOptions options;
        options.listen.udpPort = udpPort;
        Create(options);
    }
    // Options on a port the system picks: 7777 may be another test's, run
    // beside this one.
    static StartOptions OnAFreePort()
    {
        StartOptions options;
        options.listen.udpPort = 0;
        return options;
    }
    void Create(const StartOptions& options)
    {
        PlannedStart planned = PlanStart(options);
        ASSERT_TRUE(planned.error.isEmpty()) << planned.error.toStdString();
        form = std::make_unique<MainWindow>(dialogs, FixedAddress(QStringLiteral("10.0.0.7")), application,
                                            std::move(planned.plan));
        // The recorder needs the form's bridge, so it is made after the form and, being declared
        // later, is destroyed before it.
        traffic = std::make_unique<TrafficRecorder>(form->Bridge());
    }

    void UserPicks(const QString& portPath)
    {
        dialogs.atSetup = [portPath](LineSettings& settings) { settings.port = portPath; };
    }
    // The port the address line shows.
    quint16 Port() const { return form->addressLine->text().section(QStringLiteral("PORT: "), 1).toUShort(); }
    ErrorBoxQueue& Boxes() { return application.ErrorBoxes(); }

    // Declared ahead of the form, which is given both the application and the dialogs, so they
    // outlive it when members are destroyed in reverse order.
    Application application {QStringLiteral("/usr/bin/Quillon")};
    ScriptedStartupDialogs dialogs;
    std::unique_ptr<MainWindow> form;
    std::unique_ptr<TrafficRecorder> traffic;
    UdpClient controller;
};

}  // namespace quillon::test

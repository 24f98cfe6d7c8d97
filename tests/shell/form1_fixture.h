/*
 * Sets up a TForm1 for tests with nobody at the dialogs: the scripted dialogs record what would
 * have been shown and may change the port at setup, while the address source gives fixed answers.
 * A test calls UserPicks before Create, so that the callback is in place when setup is asked for.
 * Create also publishes the form through the global Form1, which TearDown clears.
 */
#pragma once

#include "platform/application.h"
#include "shell/unit1.h"
#include "tests/support/udp_client.h"

#include <QApplication>
#include <QMessageBox>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace quillon::test {

// Stands in for the user at the start-up dialogs.
class ScriptedStartupDialogs : public StartupDialogs {
public:
    QStringList shown;
    std::function<void(TComPort&)> atSetup;

    void ShowSetupDialog(TComPort& port) override
    {
        shown << QStringLiteral("setup");
        if (atSetup)
            atSetup(port);
    }
    void ShowMessage(const QString& text) override { shown << QStringLiteral("message: ") + text; }
};

inline LocalAddressSource FixedAddress(const QString& address)
{
    return {[] { return std::optional<QString>(QStringLiteral("bench")); },
            [address](const QString&) { return std::optional(QList<QHostAddress> {QHostAddress(address)}); },
            [] { return QList<QHostAddress> {}; }};
}

inline std::vector<QMessageBox*> VisibleMessageBoxes()
{
    std::vector<QMessageBox*> boxes;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            boxes.push_back(box);
    }
    return boxes;
}

class Form1Test : public ::testing::Test {
protected:
    void Create(int udpPort = 0)
    {
        form = std::make_unique<TForm1>(dialogs, FixedAddress(QStringLiteral("10.0.0.7")), udpPort);
        Form1 = form.get();
    }
    // Runs before the members are destroyed, so Form1 never points at a form that is gone.
    void TearDown() override { Form1 = nullptr; }

    void UserPicks(const QString& portPath)
    {
        dialogs.atSetup = [portPath](TComPort& port) {
            TComPortSettings settings = port.Settings();
            settings.Port = portPath;
            port.SetSettings(settings);
        };
    }
    quint16 Port() const { return quint16(form->NMUDP1.BoundPort()); }
    ErrorBoxQueue& Boxes() { return application.ErrorBoxes(); }

    TApplication application {QStringLiteral("/usr/bin/Quillon")};
    ScriptedStartupDialogs dialogs;
    // Declared after application and dialogs so that it is destroyed before them, as members go in
    // reverse order.
    std::unique_ptr<TForm1> form;
    UdpClient controller;
};

}  // namespace quillon::test

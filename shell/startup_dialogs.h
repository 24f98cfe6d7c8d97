#pragma once

#include "platform/com_port_settings.h"

#include <QString>

namespace quillon {

// The two dialogs the start-up sequence may show before the main window.
class StartupDialogs {
public:
    virtual ~StartupDialogs() = default;
    virtual void ShowSetupDialog(TComPortSettings& settings) = 0;
    virtual void ShowMessage(const QString& text) = 0;
};

class DesktopStartupDialogs : public StartupDialogs {
public:
    explicit DesktopStartupDialogs(QString applicationTitle);
    void ShowSetupDialog(TComPortSettings& settings) override;
    void ShowMessage(const QString& text) override;

private:
    QString title_;
};

}  // namespace quillon

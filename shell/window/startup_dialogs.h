#pragma once

#include "platform/line_settings.h"

#include <QString>

namespace quillon {

// The two dialogs the start-up sequence may show before the main window.
class StartupDialogs {
public:
    virtual ~StartupDialogs() = default;
    // True when the user accepted the settings (and `settings` holds them).
    virtual bool ShowSetupDialog(LineSettings& settings) = 0;
    virtual void ShowMessage(const QString& text, const QString& detail) = 0;
};

class DesktopStartupDialogs : public StartupDialogs {
public:
    explicit DesktopStartupDialogs(QString applicationTitle);
    bool ShowSetupDialog(LineSettings& settings) override;
    void ShowMessage(const QString& text, const QString& detail) override;

private:
    QString title_;
};

}  // namespace quillon

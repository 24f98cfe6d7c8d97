#pragma once

#include "desktop/error_box_queue.h"

#include <QString>

namespace quillon {

// The executable's file name without folder, cut at its first full stop,
// every character after the first in lower case.
QString ApplicationTitle(const QString& executablePath);

// The failure's message, with a full stop added when it does not already end
// in punctuation (its last character is above '.').
QString ErrorBoxText(const QString& message);

// The application object: its title, and the error boxes every failure that
// escapes an event handler ends up in.
class Application {
public:
    explicit Application(const QString& executablePath);
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    const QString& Title() const { return title_; }
    void ShowFailure(const QString& message);
    ErrorBoxQueue& ErrorBoxes() { return errorBoxes_; }

private:
    QString title_;
    ErrorBoxQueue errorBoxes_;
};

}  // namespace quillon

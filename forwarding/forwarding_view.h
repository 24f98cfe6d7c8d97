#pragma once

#include <QByteArray>

namespace quillon {

// The two lines of the main window that the handlers keep current.
class ForwardingView {
public:
    virtual ~ForwardingView() = default;
    virtual void ShowCommand(const QByteArray& command) = 0;
    virtual void ShowAnswer(const QByteArray& answer) = 0;
};

}  // namespace quillon

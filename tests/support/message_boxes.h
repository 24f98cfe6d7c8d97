#pragma once

#include <QApplication>
#include <QMessageBox>

#include <vector>

namespace quillon::test {

// The message boxes a user can see now.
inline std::vector<QMessageBox*> VisibleMessageBoxes()
{
    std::vector<QMessageBox*> boxes;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            boxes.push_back(box);
    }
    return boxes;
}

}  // namespace quillon::test

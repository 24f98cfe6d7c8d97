#pragma once

#include <QImage>
#include <QRect>
#include <QString>

#include <initializer_list>
#include <optional>
#include <vector>

struct _XDisplay;

namespace quillon::test {

// The X server the end-to-end test runs the program on, seen from outside
// the program: windows by title, their geometry, keys, the close box, and a
// picture of the screen.
class XDisplay {
public:
    XDisplay();
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    bool IsOpen() const { return display_ != nullptr; }
    // A mapped top-level window whose title is exactly `title`.
    std::optional<unsigned long> FindWindow(const QString& title) const;
    std::vector<unsigned long> FindWindows(const QString& title) const;
    // Outer position on the screen and client size.
    QRect Geometry(unsigned long window) const;
    void PressKey(unsigned long window, const char* keyName) const;
    // The keys held down in order and let go in reverse: {"Control_L", "t"}.
    void PressKeys(unsigned long window, std::initializer_list<const char*> keyNames) const;
    // Each character of `text` as its key (lower-case letters, digits).
    void Type(unsigned long window, const char* text) const;
    // What a window manager sends when the close box is clicked.
    void ClickCloseBox(unsigned long window) const;
    QImage Screenshot(QRect area) const;

private:
    ::_XDisplay* display_ = nullptr;
};

}  // namespace quillon::test

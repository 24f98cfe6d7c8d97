/*
 * Looks at and drives windows through plain Xlib requests and the XTest extension, on a connection
 * of its own. Windows are found by title among the direct children of the root, and the number
 * found is what the other methods take. Except for IsOpen, the methods need an open display. Those
 * that send input flush at the end, because Xlib would otherwise hold the requests back in its
 * buffer.
 */
#include "tests/support/x_display.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <functional>
#include <string>

namespace quillon::test {

namespace {

void ForEachChild(Display* display, Window parent, const std::function<void(Window)>& visit)
{
    Window root = 0;
    Window ignored = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root, &ignored, &children, &count))
        return;
    for (unsigned int i = 0; i < count; ++i)
        visit(children[i]);
    // Xlib allocated the list, so it has to be given back with XFree.
    if (children != nullptr)
        XFree(children);
}

// Windows of the program come and go while they are looked at; a request
// about one that has just gone fails, and the answer is simply "not there".
int IgnoreVanishedWindow(Display*, XErrorEvent*)
{
    // Xlib's default handler would end the whole test process on such an error. With this one the
    // failed call just returns its failure value.
    return 0;
}

}  // namespace

XDisplay::XDisplay() : display_(XOpenDisplay(nullptr))
{
    // The handler belongs to the process and not to this connection, so it covers other X
    // connections of the test as well.
    XSetErrorHandler(IgnoreVanishedWindow);
}

XDisplay::~XDisplay()
{
    if (display_ != nullptr)
        XCloseDisplay(display_);
}

std::optional<unsigned long> XDisplay::FindWindow(const QString& title) const
{
    const std::vector<unsigned long> windows = FindWindows(title);
    if (windows.empty())
        return std::nullopt;
    // The server lists children from the bottom of the stack up, so of several windows with this
    // title the lowest one is returned.
    return windows.front();
}

std::vector<unsigned long> XDisplay::FindWindows(const QString& title) const
{
    std::vector<unsigned long> found;
    const Atom netWmName = XInternAtom(display_, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    ForEachChild(display_, DefaultRootWindow(display_), [&](Window window) {
        XWindowAttributes attributes {};
        // A window that vanished since the listing fails the request, and one that is not mapped
        // is passed over, so neither counts as found.
        if (!XGetWindowAttributes(display_, window, &attributes) || attributes.map_state != IsViewable)
            return;
        Atom type = 0;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* name = nullptr;
        // The length of 1024 counts 32-bit units, which allows titles of up to 4096 bytes. For
        // this 8-bit property, items is the number of bytes.
        if (XGetWindowProperty(display_, window, netWmName, 0, 1024, False, utf8, &type, &format, &items, &after, &name)
                == Success
            && name != nullptr) {
            if (QString::fromUtf8(reinterpret_cast<const char*>(name), int(items)) == title)
                found.push_back(window);
            XFree(name);
        }
    });
    return found;
}

QRect XDisplay::Geometry(unsigned long window) const
{
    XWindowAttributes attributes {};
    XGetWindowAttributes(display_, window, &attributes);
    int x = 0;
    int y = 0;
    Window child = 0;
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    // The translated point is the corner inside the border. With that corner at 102 and a border 2
    // wide, the outer position is 100.
    return {x - attributes.border_width, y - attributes.border_width, attributes.width, attributes.height};
}

void XDisplay::PressKey(unsigned long window, const char* keyName) const
{
    // XTest keys go to whichever window has the focus, as from a real keyboard, so the focus has
    // to be set first.
    XSetInputFocus(display_, window, RevertToParent, CurrentTime);
    const KeyCode code = XKeysymToKeycode(display_, XStringToKeysym(keyName));
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XFlush(display_);
}

void XDisplay::PressKeys(unsigned long window, std::initializer_list<const char*> keyNames) const
{
    XSetInputFocus(display_, window, RevertToParent, CurrentTime);
    std::vector<KeyCode> codes;
    for (const char* name : keyNames)
        codes.push_back(XKeysymToKeycode(display_, XStringToKeysym(name)));
    for (const KeyCode code : codes)
        XTestFakeKeyEvent(display_, code, True, CurrentTime);
    // For Control_L and t the order is Control_L down, t down, t up, Control_L up, so the modifier
    // is held for the whole stroke.
    for (auto code = codes.rbegin(); code != codes.rend(); ++code)
        XTestFakeKeyEvent(display_, *code, False, CurrentTime);
    XFlush(display_);
}

void XDisplay::Type(unsigned long window, const char* text) const
{
    // Letters and digits are their own keysym names, "a" or "7". Punctuation is not: '-' is called
    // "minus". No Shift is pressed, so a capital would arrive as lower case.
    for (const char* c = text; *c; ++c)
        PressKey(window, std::string(1, *c).c_str());
}

void XDisplay::ClickCloseBox(unsigned long window) const
{
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the message to the client that created the
    // window. It is a request to close, which the program may answer in its own way.
    XSendEvent(display_, window, False, NoEventMask, &event);
    XFlush(display_);
}

QImage XDisplay::Screenshot(QRect area) const
{
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), area.x(), area.y(), unsigned(area.width()),
                              unsigned(area.height()), AllPlanes, ZPixmap);
    // An area that reaches beyond the screen makes the request fail, and the caller then gets a
    // null picture.
    if (image == nullptr)
        return {};
    QImage picture(area.size(), QImage::Format_RGB32);
    for (int y = 0; y < area.height(); ++y) {
        for (int x = 0; x < area.width(); ++x)
            picture.setPixel(x, y, QRgb(XGetPixel(image, x, y)));
    }
    XDestroyImage(image);
    return picture;
}

}  // namespace quillon::test

/*
 * Sends synthetic pointer and key events to an X server through XTest and reads the pointer
 * position and monitor layout. InputInjector::open() connects to the display and hands the
 * connection to an XTestInjector, which closes it when destroyed. The constructor asks once for
 * XTest; without it the queries and the bell still work, while motion, button and key calls do
 * nothing. The sending methods flush, since Xlib would otherwise keep the requests in its buffer.
 */
#include "Platform/InputInjector.h"

#include "Platform/Log.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <algorithm>
#include <cmath>

namespace {

class XTestInjector final : public InputInjector
{
public:
    explicit XTestInjector(Display* display) : display_(display)
    {
        int eventBase = 0, errorBase = 0, major = 0, minor = 0;
        xtest_ = XTestQueryExtension(display_, &eventBase, &errorBase, &major, &minor) == True;
        if (!xtest_)
            VLOG_WARN(
                "the X server has no XTest extension: the receiver cannot drive the mouse and keyboard");
    }
    ~XTestInjector() override { XCloseDisplay(display_); }

    bool canInject() const override { return xtest_; }

    void pointerPosition(double& x, double& y) override
    {
        Window root = 0, child = 0;
        int rootX = 0, rootY = 0, winX = 0, winY = 0;
        unsigned int mask = 0;
        XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rootX, &rootY, &winX, &winY,
                      &mask);
        x = rootX;
        y = rootY;
    }

    std::vector<Monitor> monitors() override
    {
        std::vector<Monitor> out;
        int count = 0;
        // True limits the list to active monitors. The array comes from Xlib and is released as a
        // whole below.
        XRRMonitorInfo* info = XRRGetMonitors(display_, DefaultRootWindow(display_), True, &count);
        for (int i = 0; info != nullptr && i < count; ++i) {
            Monitor m;
            m.id = static_cast<uint32_t>(info[i].name);
            if (char* name = XGetAtomName(display_, info[i].name)) {
                m.name = name;
                XFree(name);
            }
            m.x = info[i].x;
            m.y = info[i].y;
            m.width = info[i].width;
            m.height = info[i].height;
            m.primary = info[i].primary != 0;
            out.push_back(m);
        }
        if (info != nullptr)
            XRRFreeMonitors(info);
        // The stable form keeps the server's order among the monitors after the primary one.
        std::stable_partition(out.begin(), out.end(), [](const Monitor& m) { return m.primary; });
        // Covers a null and an empty answer alike, so callers get at least one monitor. Its id
        // stays 0, as no atom names it.
        if (out.empty()) {
            Monitor whole;
            whole.name = "screen";
            whole.width = DisplayWidth(display_, DefaultScreen(display_));
            whole.height = DisplayHeight(display_, DefaultScreen(display_));
            whole.primary = true;
            out.push_back(whole);
        }
        return out;
    }

    void moveTo(double x, double y) override
    {
        if (!xtest_)
            return;
        // Screen -1 means the one the pointer is on. Coordinates are rounded, not cut: 99.6
        // becomes 100.
        XTestFakeMotionEvent(display_, -1, static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)),
                             CurrentTime);
        XFlush(display_);
    }

    void button(Button b, bool down) override
    {
        if (!xtest_)
            return;
        // The enum values are X button numbers, so a cast is enough. A wheel step is a press and a
        // release of its button.
        XTestFakeButtonEvent(display_, static_cast<unsigned>(b), down ? True : False, CurrentTime);
        XFlush(display_);
    }

    void key(uint8_t keycode, bool down) override
    {
        // X keycodes start at 8.
        if (!xtest_ || keycode < 8)
            return;
        XTestFakeKeyEvent(display_, keycode, down ? True : False, CurrentTime);
        XFlush(display_);
    }

    void bell() override
    {
        // Volume 0 rings at the user's base volume. The bell is core X and needs no XTest.
        XBell(display_, 0);
        XFlush(display_);
    }

private:
    Display* display_;
    bool xtest_ = false;
};

} // namespace

std::unique_ptr<InputInjector> InputInjector::open(const std::string& display)
{
    Display* d = XOpenDisplay(display.empty() ? nullptr : display.c_str());
    if (d == nullptr) {
        VLOG_WARN("input injection: cannot open the X display");
        return nullptr;
    }
    return std::make_unique<XTestInjector>(d);
}
